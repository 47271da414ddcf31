// Host options: a fixed table of known options with their defaults, set
// from the command line (-o NAME=VALUE) or by the host's option services.
#pragma once

#include <cstdint>
#include <string>

enum HkOptKind : int32_t {
  HK_OPT_TEXT = 0,
  HK_OPT_INT = 1,   // a whole number within [min, max]
  HK_OPT_FLAG = 2,  // yes/no: 1 YES Y ON TRUE NAME, or 0 NO N OFF FALSE NONAME
};

struct HkOptionDef {
  const char* name;
  HkOptKind kind;
  const char* defaultValue;  // null: computed at reset (host.cpucount)
  int64_t min;
  int64_t max;
  const char* help;
};

// The known options, for --help.
const HkOptionDef* hkOptionDefs(int32_t* count);

// Restores every option to its default.
void hkOptionsReset();

// Sets an option from text. 0, or a negative host status with the reason
// in *why (unknown name, or a value the option does not take).
int32_t hkOptionSet(const std::string& name, const std::string& value, std::string* why);

// The option's text, or null for an unknown name. The pointer stays valid
// until the option is set again.
const char* hkOptionText(const std::string& name);

// Numeric and flag values (a fallback for unknown or non-numeric options).
int64_t hkOptionNum(const std::string& name, int64_t fallback);
bool hkOptionFlag(const std::string& name);

// True when the DEBUG option is not empty.
bool hkDebugOn();
