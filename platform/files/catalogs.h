// Catalogs of libraries: the services of component 48 behind the catalog
// stubs of host/hkfile.h, and their entry files.
//
// A catalog is the directory <member>.qcat of its library; an entry is the
// file <name>.<type> in it. Names and types fold to upper case and every
// byte outside [A-Z0-9_] is written as %XX before a path is built, so no
// name can reach outside its catalog. An entry file holds a header (magic,
// version, type, the name as written, the description) and then records,
// each framed as [u16 type][u32 length] in little-endian order. An entry is
// written to a hidden temporary, locked by its writer, and renamed over the
// entry on a keeping close; opening a catalog removes the temporaries of
// writers that no longer run.
#pragma once

#include <cstdint>
#include <string>

// Registers the catalog services in the host's tables.
void hkCatalogsInstall();

// Test faults: "catalog-readonly" makes every open for writing (mode 8)
// fail as on a library that cannot be written; "" clears it.
void hkCatalogFaultSet(const std::string& fault);

// The file name of an entry (encoded name, '.', encoded type): false for an
// empty name, a name above 32 bytes or an empty type.
bool hkCatEntryFileName(const char* name, int32_t nameLength, const char* type8, std::string* out);

// Number of catalogs, entries and listings open now.
int32_t hkCatalogsOpen();
