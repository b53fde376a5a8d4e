// The content watch of a file open for input. Offsets are byte offsets into
// the file; the file is seen in pages of 4 KB, grouped in stretches of 64
// pages (256 KB), the same whatever the file's size.
//
// Every page a read touches is hashed once (64 bits, its bytes against keys
// that differ for every position in the page, mixed with the page's number)
// and the hash added to its stretch's sum; a page the read covers only in
// part is read whole for it, a few KB at most per read. The file's last page,
// while the file ends within it, is kept apart with its length, for the
// bytes after it are still to come. As long as the file's status stays the
// same, nothing is hashed again. Once it may have changed (an append, a
// rewrite, a time stamp too recent to trust), each stretch is checked the
// next time a read touches it: its pages seen are read again and their sum
// must come out the same; the last page is checked at once, and taken among
// the whole pages when the file has grown past it. Memory: 24 bytes a
// stretch, about 100 KB for each GB of the file read.
#include "platform/files/content_watch.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define REBILL_WIDE_PAGE_HASH 1
#endif

namespace {

constexpr std::size_t PageSize = 4096;
constexpr std::uint64_t PagesPerStretch = 64;
constexpr std::size_t StretchSize = PageSize * PagesPerStretch;
// A modification this recent may be followed by another within the same
// tick of the file system's clock, which then leaves the time stamp as it was.
constexpr time_t RecentSeconds = 3;

constexpr std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// A key for every byte position of a page.
struct alignas(32) PageKeys {
  std::array<std::uint64_t, PageSize / 8> words{};
  constexpr PageKeys() {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::uint64_t& w : words) {
      state += 0x9e3779b97f4a7c15ULL;
      w = Mix(state);
    }
  }
};
constexpr PageKeys Keys;

#if defined(REBILL_WIDE_PAGE_HASH)
// The same for processors that have AVX2 (the build targets older ones), 64
// bytes at a time in two sets of lanes, folded into lanes at the end; only
// ever compared with hashes made the same way.
__attribute__((target("avx2"))) std::size_t AccumulateWide(std::uint64_t* lanes,
                                                           const unsigned char* bytes,
                                                           std::size_t length) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
  __m256i b = a;
  const auto* keys = reinterpret_cast<const unsigned char*>(Keys.words.data());
  std::size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32));
    const __m256i j =
        _mm256_xor_si256(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(keys + i)));
    const __m256i k =
        _mm256_xor_si256(y, _mm256_load_si256(reinterpret_cast<const __m256i*>(keys + i + 32)));
    a = _mm256_add_epi64(_mm256_add_epi64(a, _mm256_mul_epu32(j, _mm256_srli_epi64(j, 32))),
                         _mm256_shuffle_epi32(x, 0x4e));
    b = _mm256_add_epi64(_mm256_add_epi64(b, _mm256_mul_epu32(k, _mm256_srli_epi64(k, 32))),
                         _mm256_shuffle_epi32(y, 0x4e));
  }
  // b's lanes turned, so that the two sets do not cancel out.
  a = _mm256_add_epi64(a, _mm256_permute4x64_epi64(b, 0x39));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), a);
  return i;
}

bool HasWideHash() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// The lanes of PageHash over the whole 32-byte steps of bytes, 16 bytes at a
// time: each 64-bit lane adds the product of its two halves, taken against
// the position's key, and its neighbour lane's data. Returns the bytes taken.
std::size_t AccumulateNarrow(std::uint64_t* lanes, const unsigned char* bytes, std::size_t length) {
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 2));
  const auto* keys = reinterpret_cast<const unsigned char*>(Keys.words.data());
  auto step = [](__m128i acc, __m128i x, __m128i key) {
    const __m128i k = _mm_xor_si128(x, key);
    const __m128i product = _mm_mul_epu32(k, _mm_srli_epi64(k, 32));
    return _mm_add_epi64(_mm_add_epi64(acc, product), _mm_shuffle_epi32(x, 0x4e));
  };
  for (; i + 32 <= length; i += 32) {
    a = step(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)),
             _mm_load_si128(reinterpret_cast<const __m128i*>(keys + i)));
    b = step(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16)),
             _mm_load_si128(reinterpret_cast<const __m128i*>(keys + i + 16)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 2), b);
#else
  for (; i + 32 <= length; i += 32) {
    for (int j = 0; j < 4; ++j) {
      std::uint64_t x = 0, neighbour = 0;
      std::memcpy(&x, bytes + i + 8 * j, 8);
      std::memcpy(&neighbour, bytes + i + 8 * (j ^ 1), 8);
      const std::uint64_t k = x ^ Keys.words[(i / 8) + j];
      lanes[j] += (k & 0xffffffffULL) * (k >> 32) + neighbour;
    }
  }
#endif
  return i;
}

// The hash of a page's first length bytes (length up to PageSize).
std::uint64_t PageHash(std::uint64_t page, const unsigned char* bytes, std::size_t length) {
  alignas(32) std::uint64_t lanes[4] = {0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL,
                                        0xa4093822299f31d0ULL, 0x082efa98ec4e6c89ULL};
#if defined(REBILL_WIDE_PAGE_HASH)
  std::size_t i =
      HasWideHash() ? AccumulateWide(lanes, bytes, length) : AccumulateNarrow(lanes, bytes, length);
#else
  std::size_t i = AccumulateNarrow(lanes, bytes, length);
#endif
  std::uint64_t h = Mix(page * 0x9e3779b97f4a7c15ULL ^ length);
  for (std::uint64_t lane : lanes) h = Mix(h ^ lane);
  for (; i < length; ++i) h = (h ^ bytes[i]) * 0x100000001b3ULL;
  return Mix(h);
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads size bytes at offset into to; the count read, or -1 with errno set.
ssize_t ReadFully(int fd, unsigned char* to, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, to + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

void ContentWatch::Reset() {
  stretches_.clear();
  stretches_.shrink_to_fit();
  tail_ = {};
  seenEnd_ = 0;
  looks_ = 0;
  looked_ = false;
  recent_ = false;
  last_ = {};
}

void ContentWatch::Look(const struct stat& status) {
  const bool same = looked_ && status.st_ino == last_.st_ino && status.st_size == last_.st_size &&
                    SameTime(status.st_mtim, last_.st_mtim) &&
                    SameTime(status.st_ctim, last_.st_ctim);
  if (!same || recent_) ++looks_;
  looked_ = true;
  last_ = status;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  recent_ = now.tv_sec - status.st_mtim.tv_sec < RecentSeconds;
}

int ContentWatch::PageBytes(int fd, std::uint64_t page, std::size_t length, std::uint64_t offset,
                            const unsigned char* bytes, std::size_t size,
                            const unsigned char*& content) {
  const std::uint64_t start = page * PageSize;
  if (start >= offset && start + length <= offset + size) {
    content = bytes + (start - offset);
    return Unchanged;
  }
  // The read has only part of it: the page is read whole, and where the two
  // meet they must agree (else the file changed during the read).
  if (const int result = ReadAgain(fd, start, length, offset, bytes, size); result != Unchanged)
    return result;
  content = scratch_.get();
  return Unchanged;
}

int ContentWatch::ReadAgain(int fd, std::uint64_t start, std::size_t length, std::uint64_t offset,
                            const unsigned char* bytes, std::size_t size) {
  if (!scratch_) scratch_ = std::make_unique_for_overwrite<unsigned char[]>(StretchSize);
  const ssize_t n = ReadFully(fd, scratch_.get(), length, start);
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) < length) return CutShort;
  const std::uint64_t from = std::max(start, offset);
  const std::uint64_t to = std::min(start + length, offset + size);
  if (from < to &&
      std::memcmp(scratch_.get() + (from - start), bytes + (from - offset), to - from) != 0)
    return Changed;
  return Unchanged;
}

void ContentWatch::HashPages(std::uint64_t offset, const unsigned char* bytes, std::size_t size,
                             PageHashes& hashes) {
  hashes.first = (offset + PageSize - 1) / PageSize;
  hashes.count = 0;
  const std::uint64_t end = (offset + size) / PageSize;  // past the last whole page
  for (std::uint64_t page = hashes.first; page < end && hashes.count < PageHashes::Most; ++page)
    hashes.hash[hashes.count++] = PageHash(page, bytes + (page * PageSize - offset), PageSize);
}

void ContentWatch::NotePage(std::uint64_t page, const unsigned char* content) {
  const std::uint64_t index = page / PagesPerStretch;
  if (stretches_.size() <= index) stretches_.resize(index + 1);
  const std::uint64_t bit = std::uint64_t{1} << (page % PagesPerStretch);
  if ((stretches_[index].pages & bit) != 0) return;
  NoteHash(page, PageHash(page, content, PageSize));
}

void ContentWatch::NoteHash(std::uint64_t page, std::uint64_t hash) {
  const std::uint64_t index = page / PagesPerStretch;
  if (stretches_.size() <= index) stretches_.resize(index + 1);
  Stretch& stretch = stretches_[index];
  const std::uint64_t bit = std::uint64_t{1} << (page % PagesPerStretch);
  if ((stretch.pages & bit) != 0) return;
  stretch.sum += hash;
  stretch.pages |= bit;
  seenEnd_ = std::max(seenEnd_, (page + 1) * PageSize);
}

int ContentWatch::CheckTail(int fd, std::uint64_t length) {
  if (!tail_.seen || tail_.checkedAt == looks_) return Unchanged;
  const std::uint64_t start = tail_.page * PageSize;
  if (length < start + tail_.length) return CutShort;
  const std::size_t now =
      static_cast<std::size_t>(std::min<std::uint64_t>(PageSize, length - start));
  if (!scratch_) scratch_ = std::make_unique_for_overwrite<unsigned char[]>(StretchSize);
  const ssize_t n = ReadFully(fd, scratch_.get(), now, start);
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) < tail_.length) return CutShort;
  if (PageHash(tail_.page, scratch_.get(), tail_.length) != tail_.hash) return Changed;
  if (static_cast<std::size_t>(n) == PageSize) {
    // The file has grown past it: a whole page now.
    tail_.seen = false;
    NotePage(tail_.page, scratch_.get());
    return Unchanged;
  }
  tail_.length = static_cast<std::size_t>(n);
  tail_.hash = PageHash(tail_.page, scratch_.get(), tail_.length);
  tail_.checkedAt = looks_;
  return Unchanged;
}

int ContentWatch::CheckStretch(int fd, std::uint64_t index, std::uint64_t offset,
                               const unsigned char* bytes, std::size_t size) {
  Stretch& stretch = stretches_[index];
  // The stretch's pages seen, from the first to the last, read again at once.
  const std::uint64_t low = static_cast<std::uint64_t>(__builtin_ctzll(stretch.pages));
  const std::uint64_t high = 63 - static_cast<std::uint64_t>(__builtin_clzll(stretch.pages));
  const std::uint64_t start = (index * PagesPerStretch + low) * PageSize;
  const std::size_t length = static_cast<std::size_t>((high - low + 1) * PageSize);
  if (const int result = ReadAgain(fd, start, length, offset, bytes, size); result != Unchanged)
    return result;
  std::uint64_t sum = 0;
  for (std::uint64_t p = low; p <= high; ++p) {
    if ((stretch.pages >> p & 1) == 0) continue;
    sum += PageHash(index * PagesPerStretch + p, scratch_.get() + (p - low) * PageSize, PageSize);
  }
  if (sum != stretch.sum) return Changed;
  stretch.checkedAt = looks_;
  return Unchanged;
}

int ContentWatch::Check(int fd, std::uint64_t length, std::uint64_t offset,
                        const unsigned char* bytes, std::size_t size, const PageHashes* hashes) {
  if (length < seenEnd_) return CutShort;
  if (int r = CheckTail(fd, length); r != Unchanged) return r;
  if (size == 0) return Unchanged;
  const std::uint64_t firstPage = offset / PageSize;
  const std::uint64_t lastPage = (offset + size - 1) / PageSize;
  for (std::uint64_t index = firstPage / PagesPerStretch; index <= lastPage / PagesPerStretch;
       ++index) {
    if (stretches_.size() <= index) stretches_.resize(index + 1);
    if (stretches_[index].pages != 0 && stretches_[index].checkedAt != looks_) {
      if (int r = CheckStretch(fd, index, offset, bytes, size); r != Unchanged) return r;
    }
    stretches_[index].checkedAt = looks_;
    const std::uint64_t from = std::max(firstPage, index * PagesPerStretch);
    const std::uint64_t to = std::min(lastPage, index * PagesPerStretch + PagesPerStretch - 1);
    for (std::uint64_t page = from; page <= to; ++page) {
      if ((stretches_[index].pages >> (page % PagesPerStretch) & 1) != 0) continue;
      const std::uint64_t start = page * PageSize;
      if (start >= length) break;
      const std::size_t whole =
          static_cast<std::size_t>(std::min<std::uint64_t>(PageSize, length - start));
      if (whole < PageSize && tail_.seen && tail_.page == page && tail_.length == whole) continue;
      if (whole == PageSize && hashes != nullptr && page >= hashes->first &&
          page - hashes->first < hashes->count) {
        NoteHash(page, hashes->hash[page - hashes->first]);
        continue;
      }
      const unsigned char* content = nullptr;
      if (int r = PageBytes(fd, page, whole, offset, bytes, size, content); r != Unchanged)
        return r;
      if (whole == PageSize) {
        NotePage(page, content);
      } else {
        // The file ends within this page, for now.
        tail_ = {true, page, whole, PageHash(page, content, whole), looks_};
        seenEnd_ = std::max(seenEnd_, length);
      }
    }
  }
  return Unchanged;
}
