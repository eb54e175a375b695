/*
 * Finds a profile by key or by model word, trying FX1S, FX1N and FX2N in that order and returning
 * the first match, or null; a null key matches none.
 */
#include <cstring>

#include "profiles/profile.h"

namespace {
const tagProfileTraits* const kAll[] = {&kProfileFX1S, &kProfileFX1N, &kProfileFX2N};
}

const tagProfileTraits* FindProfile(const char* key) {
    for (const tagProfileTraits* p : kAll) {
        if (key != nullptr && std::strcmp(p->key, key) == 0) return p;
    }
    return nullptr;
}

const tagProfileTraits* ProfileForModelWord(uint16_t word) {
    for (const tagProfileTraits* p : kAll) {
        if (ModelWordMatches(word, static_cast<int16_t>(p->model.ModelCode))) return p;
    }
    return nullptr;
}
