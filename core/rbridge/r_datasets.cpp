// The data set side of EXPORTDATASETTOR and IMPORTDATASETFROMR: a data set
// read into memory, one row per observation, before its variables become
// exchange-file blocks; and a data set created from the blocks R wrote,
// with names made valid and unique and dates and datetimes formatted.
//
// A data set name is library.member with the '.' within its first nine
// characters, else a member of WORK. Names are checked before anything is
// opened; a member longer than 32 characters is refused, not cut.
#include <cstring>

#include "core/link/link.h"
#include "core/rbridge/rbridge.h"
#include "core/step/accessors.h"
#include "core/step/state.h"
#include "host/hkdataset.h"
#include "host/hkinstance.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/dsstate.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "support/exchange/zkrbx.h"
#include "support/text/zstring.h"
#include "support/text/zwchar.h"

namespace {

// Moves data sets between the host's files and memory, in both directions. qorrdsexportread opens
// a data set, describes each variable it keeps in a KrbxVarRec and reads the observations into one
// row buffer that those records share. qorrdsimportwrite takes a parsed KrbxFile, settles the
// names and decodes the values first, then defines the variables and appends one row per value.
// Both take working memory from the caller's temp heap and leave it there, while small scope-bound
// owners release handles, descriptors and transfers on early returns as well.
constexpr int32_t kIssued = 1000;
constexpr uint32_t kExportFlags = 0x2000001;
constexpr int32_t kExportAccess = 8;
constexpr uint32_t kProbeFlags = 0x14000008;
constexpr uint32_t kCreateFlags = 0x4000002;
constexpr int32_t kCreateAccess = 2;
// Keeps the sign bit and the low 22 bits of a status, so that two statuses compare equal whatever
// bits 22 to 30 hold.
constexpr uint32_t kStatusMask = 0x803FFFFF;
constexpr int64_t kMostObservations = 2147483647;
constexpr int32_t kAttachCode = 70;

// Rounds up to a multiple of 8: 0 stays 0, 5 gives 8, 8 stays 8 and 9 gives 16.
int64_t roundUp8(int64_t x) { return (x + 7) / 8 * 8; }

// Decimal digits of a value that is not negative: 0 and 9 take 1, 10 takes 2.
int32_t digitCount(int64_t x) {
  int32_t k = 1;
  for (; x >= 10; x /= 10) ++k;
  return k;
}

// A data set name split into its library (blank-padded, case kept) and
// member (blank-padded, upper case). 0, or 1000 after the report of a
// member that is empty or longer than 32 characters.
struct DsName {
  char lib[8];
  char member[32];
  int32_t memberLength;
};

// Only the first dot can separate. For mylib.cars the dot is at 5, leaving library mylib and 10 -
// 5 - 1 = 4 characters of member, CARS. A name that ends at its dot leaves length 0 and is
// refused.
int32_t splitName(const ValueDesc* v, DsName* out) {
  const char* s = static_cast<const char*>(v->data);
  const int32_t n = ztrimlen(s, static_cast<int32_t>(v->elemLen));
  int32_t dot = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (s[i] == '.') {
      dot = i;
      break;
    }
  }
  std::memset(out->lib, ' ', 8);
  std::memset(out->member, ' ', 32);
  const char* mem = s;
  int32_t memLen = n;
  // A library has at most 8 characters, so a separating dot stands at index 8 or before. A later
  // dot stays in the member, and a leading dot means WORK.
  if (dot >= 0 && dot <= 8) {
    if (dot == 0) {
      std::memcpy(out->lib, "WORK", 4);
    } else {
      std::memcpy(out->lib, s, static_cast<size_t>(dot));
    }
    mem = s + dot + 1;
    memLen = n - dot - 1;
  } else {
    std::memcpy(out->lib, "WORK", 4);
  }
  if (memLen < 1 || memLen > 32) {
    hkStatusReport(0, HKRC_DS_BAD_NAME);
    return kIssued;
  }
  std::memcpy(out->member, mem, static_cast<size_t>(memLen));
  hkUpcase(out->member, memLen);
  out->memberLength = memLen;
  return 0;
}

HkDsName nameRecord(const DsName& n, uint32_t flags, int32_t access) {
  HkDsName rec{};
  std::memcpy(rec.library, n.lib, 8);
  std::memcpy(rec.member, n.member, 32);
  rec.memberLength = static_cast<int16_t>(n.memberLength);
  std::memcpy(rec.memberType, "DATA    ", 8);
  rec.access = access;
  rec.openFlags = flags;
  return rec;
}

// An open data set, closed when it goes out of scope: kept, or discarded
// when `discard` is set.
struct OpenDs {
  HkDsHandle* h = nullptr;
  int32_t discard = 0;
  OpenDs() = default;
  OpenDs(const OpenDs&) = delete;
  OpenDs& operator=(const OpenDs&) = delete;
  ~OpenDs() {
    if (h != nullptr) hkDsClose(h, discard);
  }
  // Clears h before closing, so the destructor does not close the handle a second time. Use this
  // where the status of the close matters, because the destructor drops it.
  int32_t close() {
    HkDsHandle* x = h;
    h = nullptr;
    return hkDsClose(x, discard);
  }
};

// A read descriptor or a transfer, freed when it goes out of scope.
struct Descriptor {
  void* p = nullptr;
  ~Descriptor() {
    if (p != nullptr) hkDsRecFree(p);
  }
};
// Owns one transfer, for which hkDsObsWrite is the releasing call. end() releases it early and
// hands back the status; clearing p first keeps the destructor from doing it again.
struct Transfer {
  void* p = nullptr;
  ~Transfer() {
    if (p != nullptr) hkDsObsWrite(p);
  }
  int32_t end() {
    void* x = p;
    p = nullptr;
    return hkDsObsWrite(x);
  }
};

int32_t failRead() {
  hkMessage(178, 764);
  return kIssued;
}

}  // namespace

// Works in three passes: the variables are described and given offsets, the same offsets are bound
// to a read descriptor, and the observations are read in bulk. *out is filled only at the very
// end, so after a failure it holds nothing but its defaults.
int32_t qorrdsexportread(const ValueDesc* nameValue, HkHeap* temp, const RSession* rs, DsExportRead* out) {
  *out = DsExportRead{};
  DsName name{};
  int32_t rc = splitName(nameValue, &name);
  if (rc != 0) return rc;
  HkDsName rec = nameRecord(name, kExportFlags, kExportAccess);
  OpenDs ds;
  int32_t st = hkDsOpen(&ds.h, &rec);
  if (st != 0) hkStatusReport(0, st);
  if (st < 0) {
    // A failed open leaves nothing for the destructor to close. Positive statuses are only
    // reported, and the export goes on.
    ds.h = nullptr;
    return kIssued;
  }
  hkHandleAttach(ds.h, kAttachCode, nullptr, 0);

  int64_t obs = 0;
  st = hkDsAttr(ds.h, HK_DSA_LIVE, &obs);
  if (st != 0) return kIssued;
  // A count of -1 means that the number of observations is not known; the rows could not be sized,
  // so the export stops with its own return code.
  if (obs == -1) {
    hkMessage(177, 195, ztrimlen(name.lib, 8), name.lib, name.memberLength, name.member);
    return RC_MSGISSUED;
  }
  // The file's header and R's vectors count values in 31 bits.
  if (obs > kMostObservations || obs < 0) {
    hkMessage(179, 702, ztrimlen(name.lib, 8), name.lib, name.memberLength, name.member, obs);
    return kIssued;
  }

  int32_t vars = 0;
  if (hkDsVarCount(ds.h, &vars) != 0 || vars < 0) return failRead();
  // Sized for every variable, though hidden ones and those of other types are skipped; kept counts
  // the records really filled. At least one record is asked for, so no variables does not mean a
  // zero-byte request.
  auto* recs = static_cast<KrbxVarRec*>(hkHeapAlloc(temp, static_cast<uint64_t>(vars > 0 ? vars : 1) * sizeof(KrbxVarRec)));
  if (recs == nullptr) return RC_NOMEM;
  int32_t kept = 0;
  int64_t at = 0;
  for (int32_t j = 1; j <= vars; ++j) {
    HkDsVarInfo info{};
    st = hkVarInfo(ds.h, j, &info);
    // Hidden variables are passed over without a report, and before the general status check that
    // would otherwise report them.
    if ((static_cast<uint32_t>(st) & kStatusMask) == HKRC_VAR_HIDDEN) continue;
    if (st != 0) {
      hkStatusReport(0, st);
      if (st < 0) return kIssued;
    }
    KrbxVarRec& v = recs[kept];
    v = KrbxVarRec{};
    if (info.type == HK_DS_NUMERIC) {
      v.isNumeric = 1;
      v.elementLength = 8;
      v.kind = zkrbxformatkind(info.formatName, ztrimlen(info.formatName, info.formatNameLength > 0 ? info.formatNameLength : 0));
      // The shift is the negated distance between the two date origins, for dates and datetimes
      // alone; plain numbers keep 0.
      v.shift = v.kind == KRBX_KIND_DATE ? -KRBX_DATE_SHIFT : v.kind == KRBX_KIND_DATETIME ? -KRBX_DATETIME_SHIFT : 0.0;
    } else if (info.type == HK_DS_CHARACTER) {
      v.isNumeric = 0;
      v.elementLength = info.length;
      v.kind = KRBX_KIND_CHAR;
    } else {
      continue;
    }
    const int64_t nameBytes = info.nameLength > 0 ? info.nameLength : 0;
    if (rs->sessionToR != nullptr) {
      // Allows four output bytes for each input byte, and 4 more so that an empty name still has a
      // buffer.
      auto* converted = static_cast<char*>(hkHeapAlloc(temp, static_cast<uint64_t>(4 * nameBytes + 4)));
      int64_t produced = 0;
      if (converted == nullptr ||
          hkTranscode(rs->sessionToR, info.name, nameBytes, converted, 4 * nameBytes + 4, &produced) != 0) {
        hkMessage(178, 765);
        return kIssued;
      }
      v.name = converted;
      v.nameLength = produced;
    } else {
      auto* copy = static_cast<char*>(hkHeapAlloc(temp, static_cast<uint64_t>(nameBytes + 1)));
      if (copy == nullptr) return RC_NOMEM;
      std::memcpy(copy, info.name, static_cast<size_t>(nameBytes));
      v.name = copy;
      v.nameLength = nameBytes;
    }
    v.offset = at;
    // The number in the data set, counted from 1. It runs ahead of the index in recs once a
    // variable has been skipped, so the read descriptor must be built from this number and not
    // from k.
    v.varNumber = static_cast<uint32_t>(j);
    // Each field starts on a multiple of 8. A 5-byte text followed by a number gives offsets 0 and
    // 8 and a row of 16 bytes.
    at += roundUp8(v.elementLength);
    ++kept;
  }

  const int64_t rowLength = at > 0 ? at : 8;
  auto* rows = static_cast<char*>(
      hkHeapAlloc(temp, static_cast<uint64_t>(obs > 0 ? obs : 1) * static_cast<uint64_t>(rowLength), HK_HEAP_UNZEROED));
  if (rows == nullptr) return RC_NOMEM;
  st = hkDsRewind(ds.h);
  if (st != 0) hkStatusReport(0, st);
  // Declared after ds, so it is destroyed first: the descriptor is freed while its data set is
  // still open.
  Descriptor d;
  if (hkDsVarDescr(ds.h, kept, &d.p) != 0) return failRead();
  for (int32_t k = 0; k < kept; ++k) {
    if (hkDsVarRead(d.p, static_cast<int32_t>(recs[k].varNumber), recs[k].offset, nullptr,
                    static_cast<int32_t>(recs[k].elementLength), 8, 0, 0) != 0) {
      return kIssued;
    }
  }
  hkDsVarDone(d.p);
  DsObsCursor cursor{};
  cursor.handle = ds.h;
  // The observations in order, many at a time, each into its row.
  for (int64_t i = 0; i < obs;) {
    int64_t got = 0;
    st = 0;
    // Reads at most the rows that remain, straight into their places, and reports in got how many
    // arrived. With 10 observations and got 4, rows 0 to 3 are filled, row 4 is read on its own
    // below, and the bulk read resumes at row 5.
    if (hkDsReadMany(&cursor, d.p, rows + i * rowLength, rowLength, obs - i, &got, &st) != 0) return failRead();
    i += got;
    // Must come before the single read, which would otherwise write past the last row.
    if (i == obs) break;
    // A read that failed and was passed over: the row of that observation.
    if (st != 0 && hkVarFormat(&cursor, st, 1) != 0) return failRead();
    if (hkDsObsReadAt(d.p, rows + i * rowLength) != 0) return failRead();
    ++i;
  }
  // Every record shares the one buffer; a value of variable k in row i lies at data + offset + i *
  // stride.
  for (int32_t k = 0; k < kept; ++k) {
    recs[k].data = rows;
    recs[k].stride = rowLength;
    recs[k].count = obs;
  }
  out->rows = rows;
  out->vars = recs;
  out->kept = kept;
  out->observations = obs;
  return 0;
}

namespace {

// The names of the new variables, valid and unique, in the session's
// encoding (at most 32 bytes each). 0 or 1000.
int32_t makeNames(const KrbxFile& f, HkHeap* temp, const RSession* rs, int32_t maxLength, char (*names)[32],
                  int16_t* lengths) {
  // A limit outside 1 to 32 falls back to 32, the size of one slot in finals and in names.
  if (maxLength < 1 || maxLength > 32) maxLength = 32;
  // 32 UTF-16 units, 64 bytes, for each name. The names settled so far stay here, because
  // uniqueness is tested in UTF-16 and not in the session's encoding.
  auto* finals = static_cast<char16_t*>(hkHeapAlloc(temp, static_cast<uint64_t>(f.blockCount) * 64 + 64));
  auto* finalUnits = static_cast<int64_t*>(hkHeapAlloc(temp, static_cast<uint64_t>(f.blockCount) * 8 + 8));
  if (finals == nullptr || finalUnits == nullptr) return RC_NOMEM;
  for (int32_t b = 0; b < f.blockCount; ++b) {
    const KrbxColRec& c = f.blocks[b];
    const int64_t capacity = c.nameLength * 2 > 64 ? c.nameLength * 2 : 64;
    auto* u = static_cast<char16_t*>(hkHeapAlloc(temp, static_cast<uint64_t>(capacity) + 2));
    if (u == nullptr) return RC_NOMEM;
    int64_t units = 0;
    if (c.nameLength > 0) {
      if (hkTranscode(rs->rDecoder, c.name, c.nameLength, reinterpret_cast<char*>(u), capacity, &units) != 0) {
        return kIssued;
      }
      units /= 2;
    }
    // An empty name becomes X_, and goes through the same uniqueness loop as the others.
    if (units == 0) {
      u[0] = u'X';
      u[1] = u'_';
      units = 2;
    }
    if (units > maxLength) units = maxLength;
    for (int64_t k = 0; k < units; ++k) {
      // The first character must be a letter; later ones may also be digits or underscores.
      // Anything else becomes an underscore, so my.var turns into my_var and 1st into _st.
      const bool ok = k == 0 ? zwisalpha(u[k]) != 0 : zwisalnum(u[k]) != 0 || u[k] == u'_';
      if (!ok) u[k] = u'_';
    }
    // Unique without regard to case: the name with a counter after it,
    // or in place of its last characters when it would grow too long.
    char16_t cand[40];
    int64_t candUnits = units;
    std::memcpy(cand, u, static_cast<size_t>(units) * 2);
    bool replacing = false;
    // The first pass tests the plain name; the counter takes effect once that is taken. Three
    // columns named x become x, x0 and x1.
    for (int64_t counter = 0;; ++counter) {
      bool taken = false;
      for (int32_t e = 0; e < b && !taken; ++e) {
        taken = zwcaseeq(cand, candUnits, finals + e * 32, finalUnits[e]) != 0;
      }
      if (!taken) break;
      // A result that would reach maxLength already counts as too long. With a limit of 32, a
      // 30-character name takes 0 to 9 as a suffix; at 10 the length would be 32, so the counter
      // restarts at 0 and its digits overwrite the end of the name instead.
      if (!replacing && units + digitCount(counter) >= maxLength) {
        replacing = true;
        counter = 0;
      }
      char16_t digits[24];
      int32_t nd = 0;
      char tmp[24];
      int32_t nt = 0;
      for (int64_t x = counter;; x /= 10) {
        tmp[nt++] = static_cast<char>('0' + x % 10);
        if (x < 10) break;
      }
      while (nt > 0) digits[nd++] = static_cast<char16_t>(tmp[--nt]);
      if (replacing) {
        const int64_t keep = units - nd > 0 ? units - nd : 0;
        std::memcpy(cand, u, static_cast<size_t>(keep) * 2);
        std::memcpy(cand + keep, digits, static_cast<size_t>(nd) * 2);
        candUnits = keep + nd;
      } else {
        std::memcpy(cand, u, static_cast<size_t>(units) * 2);
        std::memcpy(cand + units, digits, static_cast<size_t>(nd) * 2);
        candUnits = units + nd;
      }
    }
    std::memcpy(finals + b * 32, cand, static_cast<size_t>(candUnits) * 2);
    finalUnits[b] = candUnits;
    int64_t bytes = 0;
    // names[b] carries no terminator; its length in bytes is in lengths[b], and can differ from
    // the count of UTF-16 units.
    if (hkTranscode(rs->sessionEncoder, reinterpret_cast<const char*>(cand), candUnits * 2, names[b], 32, &bytes) !=
        0) {
      return kIssued;
    }
    lengths[b] = static_cast<int16_t>(bytes);
  }
  return 0;
}

// The values of the blocks as the rows need them: numbers decoded (in
// place for doubles), texts converted into the session's encoding and
// measured. 0 or a result.
int32_t decodeBlocks(KrbxFile& f, HkHeap* temp, const RSession* rs) {
  // Changes the blocks themselves: afterwards each numeric block holds 8-byte doubles whatever its
  // width in the file, which the row loop of qorrdsimportwrite depends on. Run it once per file,
  // since a second pass would decode the doubles again.
  const int64_t n = f.valueCount;
  for (int32_t b = 0; b < f.blockCount; ++b) {
    KrbxColRec& c = f.blocks[b];
    c.readPos = 0;
    if (c.kind == KRBX_KIND_CHAR) {
      // Without a converter the texts stay in the file's buffer, with the length the parser
      // measured.
      if (rs->rToSession == nullptr) continue;
      int64_t size = 0;
      if (hkLocaleConvertedSize(hkLocale(zhostinstance), rs->rEncoding, c.values, static_cast<int64_t>(c.valueBytes),
                                rs->sessionEncoding, &size) != 0) {
        return kIssued;
      }
      auto* out = static_cast<char*>(hkHeapAlloc(temp, static_cast<uint64_t>(size + n + 1)));
      if (out == nullptr) return RC_NOMEM;
      const char* s = c.values;
      int64_t pos = 0;
      uint64_t longest = 0;
      for (int64_t i = 0; i < n; ++i) {
        const int64_t len = static_cast<int64_t>(std::strlen(s));
        // The missing text and the escape byte stay as they are.
        const int64_t skip = zkrbxtextmissing(s, len) ? len : zkrbxtextskip(s, len);
        std::memcpy(out + pos, s, static_cast<size_t>(skip));
        int64_t produced = 0;
        if (len > skip && hkTranscode(rs->rToSession, s + skip, len - skip, out + pos + skip, size + n - pos - skip,
                                      &produced) != 0) {
          return kIssued;
        }
        // A missing text counts as one byte, the one that the import writes for it. For other
        // texts the escape byte is left out, because it does not reach the field.
        const uint64_t kept = static_cast<uint64_t>(zkrbxtextmissing(s, len) ? 1 : produced);
        if (kept > longest) longest = kept;
        pos += skip + produced;
        out[pos++] = '\0';
        s += len + 1;
      }
      c.values = out;
      c.valueBytes = static_cast<uint64_t>(pos);
      c.elementLength = longest;
      continue;
    }
    if (c.elementLength == 8) {
      // The values may lie at any address in the file's buffer, so they are moved with memcpy and
      // not read through a double pointer.
      auto* p = const_cast<char*>(c.values);
      for (int64_t i = 0; i < n; ++i) {
        uint64_t bits;
        std::memcpy(&bits, p + i * 8, 8);
        const double x = zkrbxfromfile(bits, c.kind);
        std::memcpy(p + i * 8, &x, 8);
      }
      continue;
    }
    // Four-byte values cannot widen in place without running over their neighbours, so they get an
    // array of their own.
    auto* d = static_cast<double*>(hkHeapAlloc(temp, static_cast<uint64_t>(n > 0 ? n : 1) * 8, HK_HEAP_UNZEROED));
    if (d == nullptr) return RC_NOMEM;
    for (int64_t i = 0; i < n; ++i) {
      int32_t iv;
      std::memcpy(&iv, c.values + i * 4, 4);
      d[i] = zkrbxfromint(iv, c.kind);
    }
    c.values = reinterpret_cast<const char*>(d);
    c.elementLength = 8;
  }
  return 0;
}

// Tells whether the language itself holds the member open, by walking its list of open data sets.
// Names are compared without their trailing blanks; no data set state means that nothing is open.
bool openInLanguage(const DsName& n) {
  const auto* st = static_cast<const DsModuleState*>(qorstate()->dsState);
  if (st == nullptr) return false;
  const int32_t libLen = ztrimlen(n.lib, 8);
  for (const OpenDataSet* o = st->first; o != nullptr; o = o->next) {
    // Libraries are one whatever their case: work.class is WORK.CLASS.
    if (zcasecmp(o->lib, ztrimlen(o->lib, 8), n.lib, libLen) != 0) continue;
    if (zcasecmp(o->member, ztrimlen(o->member, o->memberLen), n.member, n.memberLength) == 0) return true;
  }
  return false;
}

// Builds the format in a FormatRef, lets qorfmtcheck work on it, and copies the outcome into the
// variable. The copies must follow the check, because decimals and result are read from the record
// after it. Only a positive result is stored as a format code.
void fillFormat(HkDsVarInfo* d, const char* name, int16_t width) {
  FormatRef ref{};
  ref.width = width;
  std::memset(ref.name, ' ', sizeof ref.name);
  const size_t n = std::strlen(name);
  std::memcpy(ref.name, name, n);
  qorfmtcheck(&ref);
  std::memcpy(d->formatName, ref.name, 32);
  d->formatNameLength = static_cast<int16_t>(n);
  d->formatWidth = ref.width;
  d->formatDecimals = ref.decimals;
  d->formatCode = ref.result > 0 ? static_cast<uint32_t>(ref.result) : 0;
}

// Reports a nonzero status and passes it through, so that callers stop on negative ones and carry
// on after the rest.
int32_t reported(int32_t st) {
  if (st != 0) hkStatusReport(0, st);
  return st;
}

}  // namespace

// Everything that can fail on the R side, names and values, is settled before the data set is
// opened for creation, so a bad file leaves an existing member alone. After the creating open,
// each early return discards the new data set.
int32_t qorrdsimportwrite(const ValueDesc* nameValue, KrbxFile& f, HkHeap* temp, const RSession* rs) {
  CoreState* cs = qorstate();
  DsName name{};
  int32_t rc = splitName(nameValue, &name);
  if (rc != 0) return rc;
  if (openInLanguage(name)) {
    // Named as the data set statements name it: in upper case.
    char lib[8];
    std::memcpy(lib, name.lib, 8);
    hkUpcase(lib, 8);
    hkMessage(177, 101, ztrimlen(lib, 8), lib, name.memberLength, name.member);
    return kIssued;
  }
  const int32_t blocks = f.blockCount;
  auto* names = static_cast<char(*)[32]>(hkHeapAlloc(temp, static_cast<uint64_t>(blocks) * 32 + 32));
  auto* lengths = static_cast<int16_t*>(hkHeapAlloc(temp, static_cast<uint64_t>(blocks) * 2 + 2));
  auto* offsets = static_cast<int64_t*>(hkHeapAlloc(temp, static_cast<uint64_t>(blocks) * 8 + 8));
  auto* widths = static_cast<int32_t*>(hkHeapAlloc(temp, static_cast<uint64_t>(blocks) * 4 + 4));
  // The next text of each block: a block's texts may pass 4 GiB.
  auto* textPos = static_cast<uint64_t*>(hkHeapAlloc(temp, static_cast<uint64_t>(blocks) * 8 + 8));
  if (names == nullptr || lengths == nullptr || offsets == nullptr || widths == nullptr || textPos == nullptr) {
    return RC_NOMEM;
  }
  rc = makeNames(f, temp, rs, static_cast<int32_t>(cs->stmtHostWord), names, lengths);
  if (rc != 0) return rc;
  rc = decodeBlocks(f, temp, rs);
  if (rc != 0) return rc;

  // Probe: a member of that name is opened and closed again, or absent.
  HkDsName probe = nameRecord(name, kProbeFlags, kCreateAccess);
  HkDsHandle* found = nullptr;
  int32_t st = hkDsOpen(&found, &probe);
  if (st == 0) {
    hkDsClose(found, 0);
  } else if ((static_cast<uint32_t>(st) & kStatusMask) != static_cast<uint32_t>(HKRC_NO_MEMBER)) {
    hkStatusReport(0, st);
    if (st < 0) return kIssued;
  }
  HkDsName rec = nameRecord(name, kCreateFlags, kCreateAccess);
  OpenDs ds;
  st = reported(hkDsOpen(&ds.h, &rec));
  if (st < 0) {
    ds.h = nullptr;
    return kIssued;
  }
  // From here on a failure discards the new data set.
  ds.discard = 1;
  {
    // The inner scope makes sure that both transfers have ended before ds is closed below it.
    Transfer def;
    if (reported(hkDsCall71(ds.h, blocks, 0, &def.p)) < 0) return kIssued;
    int64_t at = 0;
    for (int32_t b = 0; b < blocks; ++b) {
      const KrbxColRec& c = f.blocks[b];
      HkDsVarInfo d{};
      if (reported(hkDsCreate(&d)) < 0) return kIssued;
      if (c.kind == KRBX_KIND_CHAR) {
        d.type = HK_DS_CHARACTER;
        // A block whose texts are all empty has length 0, but the variable is given one byte.
        // Longer lengths are capped at the largest 32-bit value.
        d.length = c.elementLength > 0 ? static_cast<int32_t>(c.elementLength > 0x7FFFFFFF ? 0x7FFFFFFF : c.elementLength) : 1;
      } else {
        d.type = HK_DS_NUMERIC;
        d.length = 8;
        // Kinds 4 and 6 are dates and 5 and 7 datetimes; each pair differs only in the width of
        // its values in the file, 8 bytes or 4.
        if (c.kind == 4 || c.kind == 6) fillFormat(&d, "DATE", 9);
        if (c.kind == 5 || c.kind == 7) fillFormat(&d, "DATETIME", 19);
      }
      std::memset(d.name, ' ', 32);
      std::memcpy(d.name, names[b], static_cast<size_t>(lengths[b]));
      d.nameLength = lengths[b];
      // Offsets follow the same 8-byte rule as in the export: a 3-byte text and then a number lie
      // at 0 and 8, and the row takes 16 bytes.
      at = roundUp8(at);
      offsets[b] = at;
      widths[b] = d.length;
      if (reported(hkDsVarAdd(def.p, &d, at, nullptr, d.length, 0, 0)) < 0) return kIssued;
      at += d.length;
    }
    if (reported(hkDsCreateEnd(def.p)) < 0) return kIssued;
    if (reported(def.end()) < 0) return kIssued;
    if (reported(hkDsModeSet(ds.h, kProbeFlags)) < 0) return kIssued;
    const int64_t rowLength = roundUp8(at) > 0 ? roundUp8(at) : 8;
    int32_t count = 0;
    reported(hkDsVarCount(ds.h, &count));
    Transfer out;
    if (reported(hkDsCall71(ds.h, count, 0, &out.p)) < 0) return kIssued;
    auto* row = static_cast<char*>(hkHeapAlloc(temp, static_cast<uint64_t>(rowLength)));
    if (row == nullptr) return RC_NOMEM;
    // The variables are read back from the finished definition and bound to the offsets and widths
    // noted above. This pairs variable j + 1 with block j, so the blocks must be defined in file
    // order.
    for (int32_t j = 0; j < count && j < blocks; ++j) {
      HkDsVarInfo info{};
      if (reported(hkVarInfo(ds.h, j + 1, &info)) < 0) return kIssued;
      if (reported(hkDsVarAdd(out.p, &info, offsets[j], nullptr, widths[j], 0, 0)) < 0) return kIssued;
    }
    if (reported(hkDsCreateEnd(out.p)) < 0) return kIssued;
    const char blank = static_cast<char>(rs->sessionBlank & 0xFF);
    // The numeric blocks, whose next values go into their fields as they
    // stand, and the character blocks.
    auto* numeric = static_cast<int32_t*>(hkHeapAlloc(temp, static_cast<uint64_t>(blocks) * 4 + 4));
    auto* texts = static_cast<int32_t*>(hkHeapAlloc(temp, static_cast<uint64_t>(blocks) * 4 + 4));
    if (numeric == nullptr || texts == nullptr) return RC_NOMEM;
    int32_t numericCount = 0;
    int32_t textCount = 0;
    for (int32_t b = 0; b < blocks; ++b) {
      if (f.blocks[b].kind == KRBX_KIND_CHAR) texts[textCount++] = b;
      else numeric[numericCount++] = b;
    }
    DsObsCursor cursor{};
    cursor.handle = ds.h;
    for (int64_t i = 0; i < f.valueCount; ++i) {
      for (int32_t k = 0; k < numericCount; ++k) {
        const int32_t b = numeric[k];
        std::memcpy(row + offsets[b], f.blocks[b].values + i * 8, 8);
      }
      for (int32_t k = 0; k < textCount; ++k) {
        const int32_t b = texts[k];
        KrbxColRec& c = f.blocks[b];
        char* field = row + offsets[b];
        // Texts have no fixed width, so each block keeps its own position, which moves past one
        // text and its NUL per row. Rows must therefore be built in order, none skipped.
        const char* s = c.values + textPos[b];
        const int64_t len = static_cast<int64_t>(std::strlen(s));
        textPos[b] += static_cast<uint64_t>(len) + 1;
        c.readPos = static_cast<uint32_t>(textPos[b]);
        int64_t put = len;
        if (zkrbxtextmissing(s, len)) {
          field[0] = static_cast<char>(rs->rBlank & 0xFF);
        } else {
          const int64_t skip = zkrbxtextskip(s, len);
          put = len - skip;
          std::memcpy(field, s + skip, static_cast<size_t>(put));
        }
        // The row buffer is reused, so a shorter text must blank out what the previous row left:
        // abc in a width of 5 gets two blanks.
        if (put < widths[b]) std::memset(field + put, blank, static_cast<size_t>(widths[b] - put));
      }
      // The row is handed to the transfer first and then appended. A nonzero status from either
      // goes to hkVarFormat, and the loop goes on only if that returns 0.
      st = hkDsObsFetch(out.p, row);
      if (st == 0) st = hkDsAppend(&cursor);
      if (st != 0) st = hkVarFormat(&cursor, st, 4);
      if (st != 0) {
        int64_t written = 0;
        hkDsAttr(ds.h, HK_DSA_SLOTS, &written);
        // The slots already written plus one give the failing observation: after 41 rows the
        // message names 42.
        hkMessage(177, 16, written + 1, static_cast<const char*>(qormsgtext(st)));
        return kIssued;
      }
    }
    out.end();
  }
  // Cleared only once all rows are in; from here the close keeps the data set.
  ds.discard = 0;
  st = ds.close();
  if (st != 0) hkStatusReport(0, st);
  return st < 0 ? kIssued : 0;
}
