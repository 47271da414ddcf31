// libFuzzer target over the data set engine's member, index and journal
// readers and its option parser. The first byte chooses: an even one parses
// the rest as an option text (for input, output or update by the second
// byte); an odd one writes a member file and opens it for input, reading
// every variable and observation, and for update, rewriting the first
// observation. With the first byte 1 (mod 4, but 5 mod 8) the rest is the
// member; with 3 (mod 4) it is a member's length (4 bytes, little-endian),
// the member, then its index file; with 5 (mod 8) the member's length, the
// member, then the journal of an update that did not finish, which the
// open undoes or refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/hkdataset.h"
#include "platform/dataset/ds_engine.h"
#include "platform/files/libraries.h"
#include "platform/kernel/host.h"

namespace {

std::string& libDir() {
  static std::string d;
  return d;
}

void setUp() {
  if (!libDir().empty()) return;
  zhostblock = hkHostInit();
  zhostinstance = zhostblock->instance;
  hkStepBegin();
  char tmpl[] = "/tmp/qordsfuzzXXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  libDir() = tmpl;
  std::string why;
  if (hkLibraryAssign("F", libDir(), &why) != 0) std::abort();
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}

HkDsName nameFor(uint32_t flags) {
  HkDsName n{};
  std::memset(n.library, ' ', 8);
  n.library[0] = 'F';
  std::memset(n.member, ' ', 32);
  n.member[0] = 'M';
  n.memberLength = 1;
  n.openFlags = flags;
  return n;
}

void readAll(HkDsHandle* h) {
  int32_t count = 0;
  hkDsVarCount(h, &count);
  void* d = nullptr;
  hkDsVarDescr(h, count, &d);
  int64_t offset = 0;
  for (int32_t i = 1; i <= count; ++i) {
    HkDsVarInfo info;
    if (hkVarInfo(h, i, &info) != 0) continue;
    int32_t w = info.type == HK_DS_NUMERIC ? 8 : info.length;
    hkDsVarRead(d, i, offset, nullptr, w, 8, 0, 0);
    offset += w;
  }
  std::string buf(static_cast<size_t>(offset) + 8, '\0');
  DsObsCursor c{};
  c.handle = h;
  for (int k = 0; k < 10000 && hkDsReadNext(&c) == 0; ++k) hkDsObsReadAt(d, buf.data());
  c.current = 1;
  hkDsCall12(&c);
  hkDsRecFree(d);
  int64_t cell[40];
  for (int32_t code : {1, 2, 3, 5, 13, 14, 17, 19, 25, 46, 67, 72, 95}) hkDsAttr(h, code, cell);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 2) return 0;
  if ((data[0] & 1) == 0) {
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    HkDsName n = nameFor(HK_DS_OPEN_INPUT);
    hkDsSpec(1 + data[1] % 3, text.c_str(), &n, 1);
    return 0;
  }
  const uint8_t* member = data + 1;
  size_t memberSize = size - 1;
  const uint8_t* second = nullptr;
  size_t secondSize = 0;
  bool journal = (data[0] & 7) == 5;
  if (((data[0] & 3) == 3 || journal) && size >= 5) {
    size_t n = data[1] | data[2] << 8 | data[3] << 16 | static_cast<size_t>(data[4]) << 24;
    member = data + 5;
    memberSize = n < size - 5 ? n : size - 5;
    second = member + memberSize;
    secondSize = size - 5 - memberSize;
  }
  if (!writeFile(libDir() + "/m.qds", member, memberSize)) return 0;
  std::remove((libDir() + "/m.qdx").c_str());
  std::remove((libDir() + "/.m.qds.jnl").c_str());
  std::remove((libDir() + "/.m.qdx.jnl").c_str());
  if (second != nullptr && !writeFile(libDir() + (journal ? "/.m.qds.jnl" : "/m.qdx"), second, secondSize)) return 0;
  for (uint32_t flags : {HK_DS_OPEN_INPUT, HK_DS_OPEN_UPDATE}) {
    HkDsName n = nameFor(flags);
    HkDsHandle* h = nullptr;
    if (hkDsOpen(&h, &n) != 0) continue;
    readAll(h);
    if (flags == HK_DS_OPEN_UPDATE) {
      DsObsCursor c{};
      c.handle = h;
      c.current = 1;
      if (hkDsCall12(&c) == 0) hkDsIdxCall18(&c);
    }
    hkDsClose(h, 0);
  }
  return 0;
}
