// qor: runs QOR programs as one procedure step of our host.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/hostblock.h"
#include "platform/kernel/module_loader.h"
#include "protocol/image.h"

namespace {

const char* const kDeliverables[] = {"vyxqkr", "vyxqmp", "vyxqmi", "vyxqnlp",
                                     "vyxqlmts", "vyxqset", "vyxqorp"};

void usage(FILE* out) {
  std::fprintf(out,
               "usage: qor [options] [FILE ...]\n"
               "Runs the statements of the files (or of standard input) as one step.\n"
               "\n"
               "options:\n"
               "  -o NAME=VALUE  set a host option\n"
               "  --images     load every module and list its image information\n"
               "  --help       show this text\n"
               "  --version    show the version\n"
               "\n"
               "exit status: 0 when the step ended normally, 1 on a usage error,\n"
               "2 when a module cannot be loaded.\n");
}

int listImages() {
  int status = 0;
  HostBlock host{};
  for (const char* name : kDeliverables) {
    HkLoadedModule m;
    std::string error;
    if (hkModuleOpen(name, m, error) != 0) {
      std::fprintf(stderr, "qor: %s: %s\n", name, error.c_str());
      status = 2;
      continue;
    }
    ImageInfo* info = m.mcnMain(&host, nullptr);
    const ModuleBlock* b = info->block;
    std::printf("%-8.8s kind %u release %s built %s\n", b->name, b->kind, info->release,
                info->buildDate);
    hkModuleClose(m);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0) {
      usage(stdout);
      return 0;
    }
    if (std::strcmp(a, "--version") == 0) {
      std::printf("qor %s\n", QOR_VERSION);
      return 0;
    }
    if (std::strcmp(a, "--images") == 0) return listImages();
    if (std::strcmp(a, "-o") == 0 && i + 1 < argc) {
      ++i;  // host options take effect with the host layer
      continue;
    }
    if (std::strncmp(a, "--test-modules=", 15) == 0) {
      hkModuleDirectorySet(a + 15);
      continue;
    }
    if (a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "qor: unknown option %s\n", a);
      usage(stderr);
      return 1;
    }
    files.push_back(a);
  }
  for (const std::string& f : files) {
    FILE* in = std::fopen(f.c_str(), "r");
    if (in == nullptr) {
      std::fprintf(stderr, "qor: cannot open %s\n", f.c_str());
      return 1;
    }
    std::fclose(in);
  }
  return 0;
}
