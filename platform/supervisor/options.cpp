/*
 * Keeps the step's options as text in one map, keyed by upper-case name, and checks new values
 * against a fixed table of definitions. The map fills itself with the defaults on first use, so
 * that reading or setting needs no earlier call. Numbers and flags are brought to one spelling
 * before they are stored, and the readers convert them back on each call. Setting a page option
 * also updates the shared print line.
 */
#include "platform/supervisor/options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>

#include "host/hksupervisor.h"
#include "platform/supervisor/sinks.h"

namespace {

// Each row gives name, kind, default, lowest and highest value, and help text. Names must be in
// upper case, since lookups convert the name asked for and compare exactly. The limits are checked
// for HK_OPT_INT only, and a null default means the number of processors online.
constexpr HkOptionDef kOptions[] = {
    {"CENTER", HK_OPT_FLAG, "0", 0, 1, "center procedure output (0 or 1)"},
    {"DEBUG", HK_OPT_TEXT, "", 0, 0, "trace words; QOR traces the language, SYN and SEM the parser"},
    {"FORMCHAR", HK_OPT_TEXT, "|----|+|---+=|-/\\<>*", 0, 0, "characters that draw table lines"},
    {"GENERIC", HK_OPT_FLAG, "0", 0, 1, "hide values that differ from system to system (0 or 1)"},
    {"HOST.CPUCOUNT", HK_OPT_INT, nullptr, 1, 1024, "threads the numeric kernels may use"},
    {"HOST.R", HK_OPT_TEXT, "/usr/bin/R", 0, 0, "the R program of the R session (an absolute path; empty: no R)"},
    {"INVOKE", HK_OPT_TEXT, "", 0, 0, "invocation switches of the step, such as -nlpitermsg=3"},
    {"LINESIZE", HK_OPT_INT, "80", 64, 256, "characters per line of procedure output"},
    {"MSGCASE", HK_OPT_FLAG, "0", 0, 1, "upper-case value headings (0 or 1)"},
    {"PAGESIZE", HK_OPT_INT, "60", 15, 32767, "lines per page of procedure output"},
    {"QORPACKAGEPRIVATE", HK_OPT_TEXT, "", 0, 0, "directory of the Private package collection (empty: under WORK)"},
    {"QORPACKAGEPUBLIC", HK_OPT_TEXT, "", 0, 0, "directory of the Public package collection (empty: under WORK)"},
    {"QORPACKAGESYSTEM", HK_OPT_TEXT, "", 0, 0, "directory of the System package collection (empty: under WORK)"},
    {"VALIDMEMNAME", HK_OPT_TEXT, "COMPATIBLE", 0, 0, "member name rule: COMPATIBLE or EXTEND"},
    {"VALIDVARNAME", HK_OPT_TEXT, "V7", 0, 0, "variable name rule: V7, UPCASE or ANY"},
};

std::map<std::string, std::string>& values() {
  static std::map<std::string, std::string> v;
  return v;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

const HkOptionDef* findDef(const std::string& upperName) {
  for (const HkOptionDef& d : kOptions) {
    if (upperName == d.name) return &d;
  }
  return nullptr;
}

// -1 not a flag word, else 0 or 1.
int flagValue(const std::string& name, const std::string& value) {
  // The name must already be in upper case. An option's own name also counts as a value: for
  // CENTER, "center" gives 1 and "nocenter" gives 0.
  std::string v = upper(value);
  if (v == "1" || v == "YES" || v == "Y" || v == "ON" || v == "TRUE" || v == name) return 1;
  if (v == "0" || v == "NO" || v == "N" || v == "OFF" || v == "FALSE" || v == "NO" + name) return 0;
  return -1;
}

bool parseInt(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  // strtoll reports overflow through errno but does not clear it on success, so an old error would
  // otherwise reject a good number. Leading blanks and a sign are accepted, while "12x" fails
  // because the end pointer stops at the "x".
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *out = v;
  return true;
}

void ensureDefaults() {
  // A reset stores a value for every definition, so an empty map can only mean that none has run
  // yet.
  if (!values().empty()) return;
  hkOptionsReset();
}

}  // namespace

const HkOptionDef* hkOptionDefs(int32_t* count) {
  *count = static_cast<int32_t>(std::size(kOptions));
  return kOptions;
}

void hkOptionsReset() {
  auto& v = values();
  v.clear();
  for (const HkOptionDef& d : kOptions) {
    if (d.defaultValue != nullptr) {
      v[d.name] = d.defaultValue;
    } else {
      // sysconf can return -1; the count is then taken as 1.
      long n = sysconf(_SC_NPROCESSORS_ONLN);
      v[d.name] = std::to_string(n > 0 ? n : 1);
    }
  }
}

// All checks come before the store, so a refused value leaves the old one in place. `why` may be
// null and is written only on failure.
int32_t hkOptionSet(const std::string& name, const std::string& value, std::string* why) {
  ensureDefaults();
  std::string key = upper(name);
  const HkOptionDef* d = findDef(key);
  if (d == nullptr) {
    if (why != nullptr) *why = "there is no such option";
    return HK_ERR_NOT_FOUND;
  }
  std::string stored = value;
  if (d->kind == HK_OPT_INT) {
    int64_t n = 0;
    if (!parseInt(value, &n) || n < d->min || n > d->max) {
      if (why != nullptr) {
        *why = "it takes a whole number from " + std::to_string(d->min) + " to " + std::to_string(d->max);
      }
      return HK_ERR_BAD_ARGUMENT;
    }
    // Stores the plain decimal form, so "+080" is kept as "80".
    stored = std::to_string(n);
  } else if (d->kind == HK_OPT_FLAG) {
    int f = flagValue(key, value);
    if (f < 0) {
      if (why != nullptr) *why = "it takes 0 or 1";
      return HK_ERR_BAD_ARGUMENT;
    }
    stored = f != 0 ? "1" : "0";
  }
  values()[key] = stored;
  // The print line follows its options at once.
  HkPrintLine& p = hkPrintLine();
  if (key == "LINESIZE") p.settings.lineSize = static_cast<int32_t>(std::atoll(stored.c_str()));
  if (key == "PAGESIZE") p.settings.pageSize = static_cast<int32_t>(std::atoll(stored.c_str()));
  if (key == "CENTER") p.settings.center = stored == "1" ? 1 : 0;
  return HK_OK;
}

// The pointer refers to the text inside the map, so use or copy it before the option is set again
// or the options are reset. An unknown name gives null.
const char* hkOptionText(const std::string& name) {
  ensureDefaults();
  auto it = values().find(upper(name));
  return it == values().end() ? nullptr : it->second.c_str();
}

// The fallback is returned for an unknown name and for text that is not a whole number. A flag
// reads as 0 or 1.
int64_t hkOptionNum(const std::string& name, int64_t fallback) {
  const char* t = hkOptionText(name);
  int64_t n = 0;
  return t != nullptr && parseInt(t, &n) ? n : fallback;
}

bool hkOptionFlag(const std::string& name) {
  const char* t = hkOptionText(name);
  return t != nullptr && flagValue(upper(name), t) == 1;
}

// One character other than a blank is enough, so a value of blanks counts as off.
bool hkDebugOn() {
  const char* t = hkOptionText("DEBUG");
  if (t == nullptr) return false;
  for (; *t != '\0'; ++t) {
    if (*t != ' ') return true;
  }
  return false;
}
