// The page's service layer on a host double: an input served in chunks,
// with a read window much smaller than the reads, failures injected, and
// inputs larger than 32-bit positions reach; output handed to callbacks.
#include "platform/browser_dos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "archive/locate_archive.h"
#include "archive/stub_block.h"
#include "expand/block_pump.h"
#include "reader/reader.h"
#include "support/archive_writer.h"
#include "support/corpus.h"
#include "support/same_bytes.h"

namespace tavo::testing {
namespace {

// The host side: the input's bytes, and a record of what was asked.
struct Host {
  Bytes bytes;
  std::uint64_t size = 0;             // as the file reports it; bytes past `bytes` are made up
  std::int64_t failAt = -1;           // a read that covers this position fails
  std::size_t atMost = 0;             // not 0: the most that one read gives, however much is asked
  std::vector<std::uint32_t> asked;  // the position of each read
  std::size_t largestAsk = 0;

  static std::uint8_t MadeUp(std::uint64_t position) { return static_cast<std::uint8_t>(position * 131 + 7); }

  static std::int32_t Read(void* context, std::uint32_t position, std::span<std::uint8_t> into) {
    auto& host = *static_cast<Host*>(context);
    host.asked.push_back(position);
    if (into.size() > host.largestAsk) host.largestAsk = into.size();
    if (host.failAt >= position && host.failAt < static_cast<std::int64_t>(position + into.size())) return -1;
    if (host.atMost != 0 && into.size() > host.atMost) into = into.first(host.atMost);
    std::size_t n = 0;
    for (; n < into.size() && position + n < host.size; ++n)
      into[n] = position + n < host.bytes.size() ? host.bytes[position + n] : MadeUp(position + n);
    return static_cast<std::int32_t>(n);
  }
};

struct Layer {
  // `windowSize` is each handle's share; the layer gives four handles.
  explicit Layer(Host& host, std::size_t windowSize = 16)
      : window(4 * windowSize), dos(host.size, &Host::Read, &host, window, arena, lent) {}
  std::vector<std::uint8_t> window;
  alignas(16) std::uint8_t arena[kExpansionParagraphs * 16];
  alignas(16) std::uint8_t lent[kLentMemorySize];
  BrowserDos dos;
};

Host HostOf(Bytes bytes) {
  Host host;
  host.size = bytes.size();
  host.bytes = std::move(bytes);
  return host;
}

// Also from a host that gives fewer bytes than it was asked for (the page's
// does when it has only part of a read at hand): the layer asks on.
TEST(BrowserDos, ReadsGiveTheInputsBytesAcrossWindowEdges) {
  for (std::size_t atMost : {std::size_t{0}, std::size_t{7}}) {
    SCOPED_TRACE(atMost);
    Host host = HostOf(MakeCorpus(Corpus::Binary, 1000, 3));
    host.atMost = atMost;
    auto layer = std::make_unique<Layer>(host);
    BrowserDos& dos = layer->dos;
    const Handle h = dos.Open("ANY").handle;
    ASSERT_NE(h, kNoHandle);
    struct Case {
      std::uint32_t at;
      std::size_t size;
      std::size_t expected;  // the count the read gives
    } cases[] = {
        {0, 5, 5},        // inside the first window
        {5, 11, 11},      // up to the window's end exactly
        {14, 10, 10},     // across the window's edge
        {100, 16, 16},    // as large as the window: straight from the host
        {130, 500, 500},  // larger, across many windows' worth
        {990, 29, 10},    // cut short at the end of the input
        {1000, 8, 0},     // at the end
        {5000, 8, 0},     // beyond it
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.at);
      EXPECT_EQ(dos.Seek(h, SeekFrom::Start, c.at), c.at);
      std::vector<std::uint8_t> into(c.size, 0xEE);
      const CountResult r = dos.Read(h, into);
      EXPECT_EQ(r.error, 0);
      ASSERT_EQ(r.count, c.expected);
      into.resize(r.count);
      const std::size_t from = c.at < host.bytes.size() ? c.at : host.bytes.size();
      EXPECT_PRED_FORMAT2(SameBytes, into, Bytes(host.bytes.begin() + from, host.bytes.begin() + from + c.expected));
      EXPECT_EQ(dos.Seek(h, SeekFrom::Current, 0), c.at + c.expected);
    }
    // Whatever the read's size, the host is never asked for more than the
    // larger of the window and that read.
    EXPECT_LE(host.largestAsk, 500u);
  }
}

TEST(BrowserDos, HandlesKeepTheirOwnPositionsAndTheWindowServesBoth) {
  Host host = HostOf(MakeCorpus(Corpus::Text, 4000, 5));
  auto layer = std::make_unique<Layer>(host, 64);
  BrowserDos& dos = layer->dos;
  const Handle members = dos.Open("A").handle;
  const Handle trailer = dos.Open("A").handle;
  ASSERT_NE(members, trailer);
  dos.Seek(trailer, SeekFrom::Start, 3000);
  Bytes a, b;
  std::uint8_t piece[7];
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(dos.Read(members, piece).count, 7);
    a.insert(a.end(), piece, piece + 7);
    ASSERT_EQ(dos.Read(trailer, piece).count, 7);
    b.insert(b.end(), piece, piece + 7);
  }
  EXPECT_PRED_FORMAT2(SameBytes, a, Bytes(host.bytes.begin(), host.bytes.begin() + 700));
  EXPECT_PRED_FORMAT2(SameBytes, b, Bytes(host.bytes.begin() + 3000, host.bytes.begin() + 3700));
  // Small reads come from each handle's window: one host read per
  // window's worth, however the two walks interleave.
  EXPECT_LE(dos.hostReads(), 2u * (700 / 64 + 1));
}

// A header read after a seek takes a small fill; reads that go on from one
// fill to the next take ever larger ones, up to the window.
TEST(BrowserDos, FillsGrowWhileReadsGoOnAndStaySmallAfterASeek) {
  Host host;
  host.size = 64u << 20;
  std::vector<std::uint8_t> window(4 * (1u << 20));
  std::vector<std::uint8_t> arena(16);
  BrowserDos dos(host.size, &Host::Read, &host, window, arena, {});
  const Handle h = dos.Open("A").handle;
  std::vector<std::uint8_t> block(65024);
  // Headers here and there: one small fill each.
  for (std::uint32_t at : {0u, 9000000u, 30000000u}) {
    host.largestAsk = 0;
    dos.Seek(h, SeekFrom::Start, at);
    std::uint8_t header[29];
    ASSERT_EQ(dos.Read(h, header).count, 29);
    EXPECT_EQ(host.asked.back(), at);
    EXPECT_LE(host.largestAsk, 64u * 1024);
  }
  // A member's data read block by block: the fills double to the window.
  const std::size_t before = host.asked.size();
  host.largestAsk = 0;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(dos.Read(h, block).count, block.size());
  EXPECT_EQ(host.largestAsk, 1u << 20);
  EXPECT_LE(host.asked.size() - before, 20u);  // 13 MB in fills of 64 KiB, 128 KiB, ... 1 MiB
  for (std::size_t i = 0; i < 29; ++i) EXPECT_EQ(block[i], Host::MadeUp(30000000u + 29 + 199 * 65024 + i));
}

// The file read into memory ahead of time, as far as the host has come:
// reads of that part never reach the host, a read across its end takes the
// rest from the host, and the end of the input still holds.
TEST(BrowserDos, AnImageOfTheInputServesTheReadsOfWhatItHolds) {
  Host host = HostOf(MakeCorpus(Corpus::Binary, 5000, 4));
  const Bytes image = host.bytes;
  auto layer = std::make_unique<Layer>(host, 64);
  BrowserDos& dos = layer->dos;
  const Handle h = dos.Open("A").handle;
  std::uint8_t piece[300];
  const auto readAt = [&](std::uint32_t at, std::size_t size) {
    dos.Seek(h, SeekFrom::Start, at);
    const CountResult r = dos.Read(h, std::span(piece, size));
    EXPECT_EQ(r.error, 0);
    return Bytes(piece, piece + r.count);
  };
  const auto expected = [&](std::uint32_t at, std::size_t size) {
    return Bytes(host.bytes.begin() + at, host.bytes.begin() + at + size);
  };
  dos.HoldInputImage(image.data(), 2000);
  EXPECT_PRED_FORMAT2(SameBytes, readAt(10, 300), expected(10, 300));
  EXPECT_PRED_FORMAT2(SameBytes, readAt(1700, 300), expected(1700, 300));
  EXPECT_TRUE(host.asked.empty());
  EXPECT_PRED_FORMAT2(SameBytes, readAt(1900, 300), expected(1900, 300));
  ASSERT_FALSE(host.asked.empty());
  EXPECT_EQ(host.asked.front(), 2000u);
  // The host has read on: the image serves what it asked the host for before.
  host.asked.clear();
  dos.HoldInputImage(image.data(), 5000);
  EXPECT_PRED_FORMAT2(SameBytes, readAt(4800, 300), expected(4800, 200));
  dos.EndInputAt(3000);
  EXPECT_PRED_FORMAT2(SameBytes, readAt(2900, 300), expected(2900, 100));
  EXPECT_TRUE(host.asked.empty());
  // Without an image, reads go to the host again.
  dos.HoldInputImage(nullptr, 5000);
  EXPECT_PRED_FORMAT2(SameBytes, readAt(100, 300), expected(100, 300));
  EXPECT_FALSE(host.asked.empty());
}

TEST(BrowserDos, SeeksAreSignedFromTheCurrentPositionAndNeverBeforeTheStart) {
  Host host = HostOf(Bytes(100, 1));
  auto layer = std::make_unique<Layer>(host);
  BrowserDos& dos = layer->dos;
  const Handle h = dos.Open("A").handle;
  EXPECT_EQ(dos.Seek(h, SeekFrom::Start, 50), 50u);
  EXPECT_EQ(dos.Seek(h, SeekFrom::Current, static_cast<std::uint32_t>(-20)), 30u);
  EXPECT_EQ(dos.Seek(h, SeekFrom::Current, static_cast<std::uint32_t>(-31)), 30u);  // refused
  EXPECT_EQ(dos.Seek(h, SeekFrom::Current, 1000), 1030u);  // past the end is allowed, reads give 0
  std::uint8_t b[4];
  EXPECT_EQ(dos.Read(h, b).count, 0);
}

TEST(BrowserDos, AFailedHostReadIsAReadFaultThatMovesNothing) {
  Host host = HostOf(MakeCorpus(Corpus::Text, 3000, 9));
  host.failAt = 2000;
  auto layer = std::make_unique<Layer>(host);
  BrowserDos& dos = layer->dos;
  const Handle h = dos.Open("A").handle;
  dos.Seek(h, SeekFrom::Start, 1990);
  std::uint8_t into[30];
  const CountResult r = dos.Read(h, into);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.error, dos_error::kReadFault);
  EXPECT_EQ(dos.Seek(h, SeekFrom::Current, 0), 1990u);
  // Once the host reads again, so does the layer, from where it stood.
  host.failAt = -1;
  ASSERT_EQ(dos.Read(h, into).count, 30);
  EXPECT_EQ(std::memcmp(into, host.bytes.data() + 1990, 30), 0);
}

TEST(BrowserDos, AnInputOf4GiBOrMoreEndsAtTheLastPosition) {
  Host host;
  host.size = std::uint64_t{5} << 30;  // nothing stored: the bytes are made up
  auto layer = std::make_unique<Layer>(host);
  BrowserDos& dos = layer->dos;
  const Handle h = dos.Open("A").handle;
  EXPECT_EQ(dos.Seek(h, SeekFrom::Start, kLastPosition - 3), kLastPosition - 3);
  std::uint8_t into[16];
  ASSERT_EQ(dos.Read(h, into).count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(into[i], Host::MadeUp(kLastPosition - 3 + i));
  EXPECT_EQ(dos.Read(h, into).count, 0);
  for (std::uint32_t p : host.asked) EXPECT_LT(p, kLastPosition);
}

TEST(BrowserDos, SinksTakeWrittenBytesInOrderAndARefusalIsAWriteFault) {
  Host host = HostOf(Bytes(10, 0));
  auto layer = std::make_unique<Layer>(host);
  BrowserDos& dos = layer->dos;
  struct Store {
    Bytes bytes;
    std::size_t limit = ~std::size_t{0};
  } store;
  auto keep = [](void* context, std::span<const std::uint8_t> bytes) {
    auto& s = *static_cast<Store*>(context);
    if (s.bytes.size() + bytes.size() > s.limit) return false;
    s.bytes.insert(s.bytes.end(), bytes.begin(), bytes.end());
    return true;
  };
  const Handle out = dos.AddSink(keep, &store);
  const Handle in = dos.Open("A").handle;
  ASSERT_NE(out, kNoHandle);
  ASSERT_NE(out, in);
  const Bytes first = ToBytes("hello "), second = ToBytes("world");
  EXPECT_EQ(dos.Write(out, first).count, first.size());
  EXPECT_EQ(dos.Write(out, second).count, second.size());
  EXPECT_EQ(store.bytes, ToBytes("hello world"));
  store.limit = 12;
  const CountResult refused = dos.Write(out, second);
  EXPECT_EQ(refused.count, 0);
  EXPECT_EQ(refused.error, dos_error::kWriteFault);
  // Reads and writes on the wrong kind of handle fail; a closed sink is gone.
  std::uint8_t b[1];
  EXPECT_EQ(dos.Read(out, b).error, dos_error::kInvalidHandle);
  EXPECT_EQ(dos.Write(in, first).error, dos_error::kInvalidHandle);
  dos.Close(out);
  EXPECT_EQ(dos.Write(out, first).error, dos_error::kInvalidHandle);
  // There is no file system to write to.
  EXPECT_EQ(dos.OpenDestination("").handle, kNoHandle);
  EXPECT_EQ(dos.CreateStaged(in, "A.TXT").handle, kNoHandle);
  EXPECT_FALSE(dos.FileExists(in, "A.TXT"));
}

TEST(BrowserDos, HandlesRunOutAndComeBack) {
  Host host = HostOf(Bytes(10, 0));
  auto layer = std::make_unique<Layer>(host);
  BrowserDos& dos = layer->dos;
  std::vector<Handle> open;
  for (;;) {
    const HandleResult r = dos.Open("A");
    if (r.handle == kNoHandle) {
      EXPECT_EQ(r.error, dos_error::kTooManyOpenFiles);
      break;
    }
    open.push_back(r.handle);
    ASSERT_LT(open.size(), 100u);
  }
  EXPECT_GE(open.size(), 2u);  // the two walks
  dos.Close(open.front());
  EXPECT_NE(dos.Open("A").handle, kNoHandle);
}

// The reader library on this layer: the archive is found behind other
// bytes and every method's member expands, through windows of a few bytes.
TEST(BrowserDos, TheReaderFindsAndExpandsAnArchiveThroughIt) {
  const Bytes data = MakeCorpus(Corpus::Mixed, 70000, 21);
  ArchiveWriter archive;
  archive.Raw(MakeCorpus(Corpus::Noise, 3000, 4));
  for (std::uint8_t method : {2, 3, 8, 9, 10, 11}) {
    const char name[] = {'M', static_cast<char>('A' + method), '\0'};
    archive.Packed(name, method, data);
  }
  archive.End();
  Host host = HostOf(archive.bytes());
  auto layer = std::make_unique<Layer>(host, 13);  // the header reads cross its edges
  Reader reader(layer->dos);
  ASSERT_EQ(TakeMemory(reader), Status::Ok);
  const OpenedArchive opened = OpenArchive(reader, "any name");
  ASSERT_EQ(opened.status, Status::Ok);
  EXPECT_EQ(opened.location.kind, ArchiveKind::Scanned);
  EXPECT_EQ(opened.location.start, 3000u);

  MemberCursor members(reader, opened.handle, opened.location.start);
  int count = 0;
  for (WalkEvent e = members.Next(); e.event == Event::Member; e = members.Next(), ++count) {
    SCOPED_TRACE(members.member().name);
    Bytes out;
    Sink sink;
    sink.context = &out;
    sink.write = [](void* context, std::span<const std::uint8_t> bytes) -> std::uint16_t {
      auto& into = *static_cast<Bytes*>(context);
      into.insert(into.end(), bytes.begin(), bytes.end());
      return 0;
    };
    const MemberResult result = Expand(reader, members.member(), sink, ExpandHooks{});
    EXPECT_TRUE(result.ok());
    EXPECT_PRED_FORMAT2(SameBytes, out, data);
  }
  EXPECT_EQ(count, 6);
}

// A self-extractor's stub block is found whether the stub was built for
// 8-byte or for 4-byte pointers: the start field lies 24 or 20 bytes behind
// the tag, and a reader of the other width must still find it.
TEST(BrowserDos, AStubBlockOfEitherPointerWidthIsFound) {
  for (const std::size_t field : kStubArchiveStartOffsets) {
    SCOPED_TRACE(field);
    Bytes file = MakeCorpus(Corpus::Text, 2000, 11);
    for (auto& b : file)
      if (b == 0x1A) b = ' ';
    const std::size_t tag = 700;
    std::memcpy(file.data() + tag, kStubTag, sizeof kStubTag);
    const auto start = static_cast<std::uint32_t>(file.size());
    for (int i = 0; i < 4; ++i) file[tag + field + i] = static_cast<std::uint8_t>(start >> (8 * i));
    ArchiveWriter archive;
    archive.Stored("A.TXT", "text").End();
    file.insert(file.end(), archive.bytes().begin(), archive.bytes().end());
    Host host = HostOf(file);
    auto layer = std::make_unique<Layer>(host);
    const ArchiveLocation where = LocateArchive(layer->dos, layer->dos.Open("A").handle);
    EXPECT_EQ(where.kind, ArchiveKind::TavoSfx);
    EXPECT_EQ(where.start, start);
  }
}

}  // namespace
}  // namespace tavo::testing
