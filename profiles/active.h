// The profile a deliverable was built for (NERIO_BUILD_PROFILE names it). Tools and tests have
// none: they build each line with the profile they want.
#pragma once

#include "profiles/profile.h"

const tagProfileTraits& ActiveProfile();
