// Compiled-in translation tables: the sorted keys and one value table per language.
#pragma once

#include <cstddef>

namespace i18n_data {

constexpr std::size_t KEY_COUNT = 520;
constexpr std::size_t LANG_COUNT = 44;

struct LangEntry {
    const char* code;
    const char* native_name;
    bool rtl;
    const char* const* values;  // KEY_COUNT entries in key order
};

// Sorted ascending in strcmp order so a key can be found by binary search.
extern const char* const KEYS[KEY_COUNT];
extern const LangEntry LANGS[LANG_COUNT];

}  // namespace i18n_data
