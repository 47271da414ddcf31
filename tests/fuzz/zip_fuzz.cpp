// libFuzzer target over the zip extension: the input is written as an
// archive, which the extension lists (its own walk of the central
// directory, then libzip's view of every entry) and whose entries it reads
// in pieces up to the end code.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/hkezip.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "platform/extensions/registry.h"
#include "platform/kernel/host.h"
#include "platform/supervisor/sinks.h"

namespace {

std::u16string wide(const std::string& s) {
  std::u16string w;
  // Each byte becomes one unit, with no UTF-8 decoding. The unsigned type prevents sign extension:
  // 0xE9 gives 0x00E9, not 0xFFE9.
  for (unsigned char c : s) w.push_back(c);
  return w;
}

const std::string& archivePath() {
  // The directory is made on the first call only; later inputs in the process reuse the same path.
  static const std::string path = [] {
    char tmpl[] = "/tmp/qorzipfuzzXXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    return std::string(tmpl) + "/t.zip";
  }();
  return path;
}

void readEntry(HkExtension* ext, const std::u16string& path, const HkZipEntry& e) {
  HkZipReadOptions options{1, HK_ZIP_PIECE, 1, {}};
  int32_t status = 0;
  HkEntryObject* s = hkZipEntryOpen(ext, path.data(), static_cast<int64_t>(path.size()), e.name, e.nameLength,
                                    &options, &status, nullptr);
  if (s == nullptr) return;
  // Caps the work on an entry that expands to many pieces; a nonzero answer, at the end or on
  // failure, stops it sooner.
  for (int piece = 0; piece < 64; ++piece) {
    const char* data = nullptr;
    int64_t count = 0;
    if (hkZipRead(s, &data, &count, nullptr) != 0) break;
  }
  hkZipEntryClose(s, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    zhostblock = hkHostInit();
    zhostinstance = zhostblock->instance;
    return true;
  }();
  (void)ready;
  // Truncates, so no tail of a longer earlier input remains.
  std::FILE* f = std::fopen(archivePath().c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  // Flushes the buffered bytes before the extension opens the archive by path.
  std::fclose(f);

  hkStepBegin();
  // Taken again once the step has begun, so the load below gets the block's current instance.
  zhostinstance = zhostblock->instance;
  hkLogSink().captureStart();
  HkExtension* ext = hkExtensionLoad(zhostinstance, HK_ZIP_EXTENSION, HK_ZIP_EXTENSION_LENGTH, nullptr);
  if (ext != nullptr) {
    const std::u16string path = wide(archivePath());
    int64_t count = 0;
    int32_t status = 0;
    HkZipEntry* list = hkZipOpen(ext, path.data(), static_cast<int64_t>(path.size()), &count, &status, nullptr);
    if (list != nullptr) {
      // The cap counts list positions, not files read: other kinds among the first 16 use it up
      // too.
      for (int64_t i = 0; i < count && i < 16; ++i) {
        if (list[i].kind == HK_ZIP_FILE) readEntry(ext, path, list[i]);
      }
      // Takes the full count, not the capped one, and needs the extension, which is therefore
      // released afterwards.
      hkZipListFree(ext, list, count, nullptr);
    }
    hkObjRelease(ext);
  }
  hkLogSink().captureStop();
  hkStepEnd();
  return 0;
}
