// The one version of the deliverables and the tools: the numeric version of the resource
// scripts' version blocks, the version texts they carry, and what the tools print for
// --version (the first three numbers). Plain macros: the resource compiler reads this too.
#pragma once

#define NERIO_VERSION_MAJOR 1
#define NERIO_VERSION_MINOR 0
#define NERIO_VERSION_PATCH 0
#define NERIO_VERSION_BUILD 1

// FILEVERSION and PRODUCTVERSION of the version blocks.
#define NERIO_VERSION_NUMBERS \
    NERIO_VERSION_MAJOR, NERIO_VERSION_MINOR, NERIO_VERSION_PATCH, NERIO_VERSION_BUILD

// The FileVersion and ProductVersion texts of the version blocks.
#define NERIO_PRODUCT_VERSION_TEXT "2.1.1.0"

#define NERIO_VERSION_STRINGIZE_(x) #x
#define NERIO_VERSION_STRINGIZE(x) NERIO_VERSION_STRINGIZE_(x)
// "1.0.0": what nerio and nerio-pack print for --version.
#define NERIO_VERSION_TEXT                                                        \
    NERIO_VERSION_STRINGIZE(NERIO_VERSION_MAJOR)                                  \
    "." NERIO_VERSION_STRINGIZE(NERIO_VERSION_MINOR) "." NERIO_VERSION_STRINGIZE( \
        NERIO_VERSION_PATCH)
