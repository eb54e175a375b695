// The PLC operations the commands use, over the transaction (link/transact.h) and the frame
// codec (link/codec.h). Every operation runs on the command worker, one at a time, and returns
// a result code. Those that take a TransactWhy* set it, unless null, to why the last
// transaction they ran ended (NotSent when they sent nothing, PortFailed when the port would
// not open), so that a caller can tell a refusal from silence without a second request.
#pragma once

#include <cstdint>

#include "link/codec.h"
#include "link/result_codes.h"
#include "link/transact.h"
#include "platform/wintypes.h"

int USB_ReadFrame(int count, uint16_t address);
int USB_ReadFrameBase(int count, uint16_t address);
int USB_WriteFrame(uint16_t address, int count, TransactWhy* why = nullptr);

int USB_ReadPlcRam(uint16_t count, uint16_t address);
int USB_WritePlcRam(uint16_t count, uint16_t address, TransactWhy* why = nullptr);
int USB_Enquire();
int USB_CommandB();
int USB_SendCode(uint8_t code, TransactWhy* why = nullptr);
int USB_ForceOn(const wchar_t* device);
int USB_ForceOff(const wchar_t* device);
uint16_t GetForceAddress(const wchar_t* device);
int USB_ForceOn0E76();
int USB_ForceOff0E76();
int USB_CheckModel(int16_t modelCode);
// As USB_CheckModel, but tells a model word that does not match (CMD_RESULT_MODEL_MISMATCH)
// from one that could not be read (the read's own code: 2, 3 or 4).
int USB_CheckModelCode(int16_t modelCode);
int USB_GetRunState();
uint16_t USB_ReadD8003();
// The code of a failed memory write that ended for why: 11 when the PLC refused it with NAK
// and its D8003 says write-protected (one more read, on the failure path only), else result.
int USB_WriteFailureCode(int result, TransactWhy why);
int USB_RunPlc();
int USB_StopPlc(TransactWhy* why = nullptr);
int USB_ClearPlc(BOOL first, BOOL second, BOOL third);

extern const wchar_t* const RELAY_RUN_MODE;    // "M8035"
extern const wchar_t* const RELAY_RUN_SIGNAL;  // "M8036"
extern const wchar_t* const RELAY_STOP;        // "M8037"
