// The PLC operations the commands use, over the transaction (link/transact.h) and the frame
// codec (link/codec.h). Every operation runs on the line it is given (its port, image and
// profile), on that line's command worker, one at a time, and returns a result code. Those that
// take a TransactWhy* set it, unless null, to why the last transaction they ran ended (NotSent when
// they sent nothing, PortFailed when the port would not open), so that a caller can tell a refusal
// from silence without a second request.
#pragma once

#include <cstdint>

#include "link/codec.h"
#include "link/plc_line.h"
#include "link/result_codes.h"
#include "link/transact.h"
#include "platform/wintypes.h"

int USB_ReadFrame(CPlcLink& line, int count, uint16_t address);
int USB_ReadFrameBase(CPlcLink& line, int count, uint16_t address);
int USB_WriteFrame(CPlcLink& line, uint16_t address, int count, TransactWhy* why = nullptr);

int USB_ReadPlcRam(CPlcLink& line, uint16_t count, uint16_t address);
int USB_WritePlcRam(CPlcLink& line, uint16_t count, uint16_t address, TransactWhy* why = nullptr);
int USB_Enquire(CPlcLink& line);
int USB_CommandB(CPlcLink& line);
int USB_SendCode(CPlcLink& line, uint8_t code, TransactWhy* why = nullptr);
int USB_ForceOn(CPlcLink& line, const wchar_t* device);
int USB_ForceOff(CPlcLink& line, const wchar_t* device);
uint16_t GetForceAddress(const CPlcLink& line, const wchar_t* device);
int USB_ForceOn0E76(CPlcLink& line);
int USB_ForceOff0E76(CPlcLink& line);
int USB_CheckModel(CPlcLink& line, int16_t modelCode);
// As USB_CheckModel, but tells a model word that does not match (CMD_RESULT_MODEL_MISMATCH)
// from one that could not be read (the read's own code: 2, 3 or 4).
int USB_CheckModelCode(CPlcLink& line, int16_t modelCode);
int USB_GetRunState(CPlcLink& line);
uint16_t USB_ReadD8003(CPlcLink& line);
// The code of a failed memory write that ended for why: 11 when the PLC refused it with NAK
// and its D8003 says write-protected (one more read, on the failure path only), else result.
int USB_WriteFailureCode(CPlcLink& line, int result, TransactWhy why);
int USB_RunPlc(CPlcLink& line);
int USB_StopPlc(CPlcLink& line, TransactWhy* why = nullptr);
int USB_ClearPlc(CPlcLink& line, BOOL first, BOOL second, BOOL third);

extern const wchar_t* const RELAY_RUN_MODE;    // "M8035"
extern const wchar_t* const RELAY_RUN_SIGNAL;  // "M8036"
extern const wchar_t* const RELAY_STOP;        // "M8037"
