/*
 * Guesses a content type from at most the first 512 bytes of a body by trying a fixed order of
 * tests. The order is HTML openings, XML and a few text prefixes, the image and audio/video
 * signature tables, MP4, WebM and bare MP3 frames, one masked font pattern, the font and archive
 * table, and last a plain-text or binary verdict. Signatures are matched through masks, so bytes a
 * mask zeroes are ignored. The first test that succeeds wins, so the order in sniffContentType
 * decides between overlapping forms. The helpers share no state.
 */
#include "mime_sniff.hpp"

#include "text_helpers.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zolk {

namespace {

using Bytes = std::string_view;

// Reads a byte as unsigned, so comparisons with hex values hold whether char is signed or not.
std::uint8_t at(Bytes b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

// A signature: pattern bytes and a mask ("\xFF" for exact bytes, "\x00" for any byte).
struct Signature {
  Bytes pattern;
  Bytes mask;
  std::string_view type;
};

// Each data byte at offset + i is ANDed with its mask byte and must then equal the pattern byte,
// so a zero mask byte accepts anything there. Data too short for the pattern at offset never
// matches.
bool matches(Bytes data, Bytes pattern, Bytes mask, std::size_t offset = 0) {
  if (data.size() < offset + pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if ((at(data, offset + i) & static_cast<std::uint8_t>(mask[i])) !=
        static_cast<std::uint8_t>(pattern[i])) {
      return false;
    }
  }
  return true;
}

// A plain byte comparison at offset, false where the data ends first.
bool matchesExactly(Bytes data, Bytes pattern, std::size_t offset = 0) {
  return data.size() >= offset + pattern.size() && data.substr(offset, pattern.size()) == pattern;
}

bool isWhitespace(std::uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
bool isTagTerminating(std::uint8_t c) { return c == 0x20 || c == 0x3E; }

// The index of the first byte that is not one of the five whitespace bytes, or the whole length
// where every byte is.
std::size_t skipWhitespace(Bytes data) {
  std::size_t i = 0;
  while (i < data.size() && isWhitespace(at(data, i))) ++i;
  return i;
}

// HTML openings: compared without regard to ASCII case after leading whitespace, then a tag-terminating
// byte.
constexpr std::array<Bytes, 17> htmlOpenings{
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};

// Needs one byte past each opening for the terminator, a space or '>'. In "  <br>", "<B" fails on
// 'r' and "<BR" then matches, case ignored.
bool isHtml(Bytes data) {
  const std::size_t start = skipWhitespace(data);
  for (const Bytes opening : htmlOpenings) {
    if (data.size() < start + opening.size() + 1) continue;
    if (equalsIgnoringAsciiCase(data.substr(start, opening.size()), opening) &&
        isTagTerminating(at(data, start + opening.size()))) {
      return true;
    }
  }
  return false;
}

// Each mask is as long as its pattern. The explicit lengths keep embedded zero bytes, which a
// plain literal would cut off at the first one.
constexpr std::array<Signature, 8> imageSignatures{{
    {Bytes("\x00\x00\x01\x00", 4), Bytes("\xFF\xFF\xFF\xFF", 4), "image/x-icon"},
    {Bytes("\x00\x00\x02\x00", 4), Bytes("\xFF\xFF\xFF\xFF", 4), "image/x-icon"},
    {"BM", "\xFF\xFF", "image/bmp"},
    {"GIF87a", "\xFF\xFF\xFF\xFF\xFF\xFF", "image/gif"},
    {"GIF89a", "\xFF\xFF\xFF\xFF\xFF\xFF", "image/gif"},
    {Bytes("RIFF\x00\x00\x00\x00WEBPVP", 14),
     Bytes("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", 14), "image/webp"},
    {"\x89PNG\r\n\x1A\n", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "image/png"},
    {"\xFF\xD8\xFF", "\xFF\xFF\xFF", "image/jpeg"},
}};

// Zero mask bytes at offsets 4 to 7 let any four bytes stand there in the RIFF and FORM patterns.
constexpr std::array<Signature, 6> audioVideoSignatures{{
    {Bytes("FORM\x00\x00\x00\x00\x41IFF", 12), Bytes("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12),
     "audio/aiff"},
    {"ID3", "\xFF\xFF\xFF", "audio/mpeg"},
    {Bytes("OggS\x00", 5), Bytes("\xFF\xFF\xFF\xFF\xFF", 5), "application/ogg"},
    {Bytes("MThd\x00\x00\x00\x06", 8), Bytes("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), "audio/midi"},
    {Bytes("RIFF\x00\x00\x00\x00\x41VI ", 12), Bytes("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12),
     "video/avi"},
    {Bytes("RIFF\x00\x00\x00\x00WAVE", 12), Bytes("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12),
     "audio/wave"},
}};

constexpr std::array<Signature, 8> fontAndArchiveSignatures{{
    {Bytes("\x00\x01\x00\x00", 4), Bytes("\xFF\xFF\xFF\xFF", 4), "font/ttf"},
    {"OTTO", "\xFF\xFF\xFF\xFF", "font/otf"},
    {"ttcf", "\xFF\xFF\xFF\xFF", "font/collection"},
    {"wOFF", "\xFF\xFF\xFF\xFF", "font/woff"},
    {"wOF2", "\xFF\xFF\xFF\xFF", "font/woff2"},
    {"\x1F\x8B\x08", "\xFF\xFF\xFF", "application/x-gzip"},
    {"PK\x03\x04", "\xFF\xFF\xFF\xFF", "application/zip"},
    {Bytes("Rar \x1A\x07\x00", 7), Bytes("\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 7), "application/x-rar-compressed"},
}};

// The type of the first signature in table order that matches at offset 0; empty otherwise, which
// the caller reads as no match.
std::string_view firstMatch(Bytes data, std::span<const Signature> signatures) {
  for (const auto& s : signatures) {
    if (matches(data, s.pattern, s.mask)) return s.type;
  }
  return {};
}

// The first four bytes, big-endian, give the box size. The data must hold the whole box, the size
// must be a multiple of four, and "ftyp" must follow. "mp4" is then sought at offset 8 and at
// every fourth offset from 16 up to the box end; a size of 24 checks offsets 8, 16 and 20.
bool isMp4(Bytes data) {
  const std::size_t length = data.size();
  if (length < 12) return false;
  const std::uint32_t boxSize = (std::uint32_t{at(data, 0)} << 24) | (std::uint32_t{at(data, 1)} << 16) |
                                (std::uint32_t{at(data, 2)} << 8) | std::uint32_t{at(data, 3)};
  if (length < boxSize || boxSize % 4 != 0) return false;
  if (!matchesExactly(data, "ftyp", 4)) return false;
  if (matchesExactly(data, "mp4", 8)) return true;
  for (std::size_t read = 16; read < boxSize; read += 4) {
    if (matchesExactly(data, "mp4", read)) return true;
  }
  return false;
}

// How many bytes a variable-length number at index takes: one more for each leading zero bit of
// its first byte, at most 8 and at most what is left. So 0x84 gives 1 and 0x40 gives 2. index must
// lie inside data.
std::size_t vintSize(Bytes data, std::size_t index) {
  const std::size_t length = data.size() - index;
  std::uint8_t mask = 128;
  std::size_t size = 1;
  while (size < 8 && size < length) {
    if (at(data, index) & mask) break;
    mask >>= 1;
    ++size;
  }
  return size;
}

// Skips any zero bytes from offset before comparing, so the pattern may follow zero padding.
bool matchesPadded(Bytes data, Bytes pattern, std::size_t offset) {
  while (offset < data.size() && at(data, offset) == 0) ++offset;
  return matchesExactly(data, pattern, offset);
}

// After the four-byte header, scans offsets 4 to 37 for the byte pair 0x42 0x82, skips it and the
// variable-length size after it, and then expects "webm", zero padding allowed. A pair whose name
// does not match lets the scan go on from where it stopped.
bool isWebm(Bytes data) {
  const std::size_t length = data.size();
  if (length < 4 || !matchesExactly(data, "\x1A\x45\xDF\xA3")) return false;
  for (std::size_t iter = 4; iter < length && iter < 38; ++iter) {
    if (iter + 1 < length && at(data, iter) == 0x42 && at(data, iter + 1) == 0x82) {
      iter += 2;
      if (iter >= length) return false;
      iter += vintSize(data, iter);
      if (iter + 4 >= length) return false;
      if (matchesPadded(data, "webm", iter)) return true;
    }
  }
  return false;
}

// An MPEG audio frame header at offset, and the size of that frame (0 where there is no valid header).
std::size_t mp3FrameSize(Bytes data, std::size_t s) {
  static constexpr std::array<std::uint32_t, 16> mp3Rates{0,      32000,  40000,  48000,  56000,  64000,
                                                          80000,  96000,  112000, 128000, 160000, 192000,
                                                          224000, 256000, 320000, 0};
  static constexpr std::array<std::uint32_t, 16> mp25Rates{0,      8000,   16000,  24000, 32000, 40000,
                                                           48000,  56000,  64000,  80000, 96000, 112000,
                                                           128000, 144000, 160000, 0};
  static constexpr std::array<std::uint32_t, 3> sampleRates{44100, 48000, 32000};
  if (data.size() < s + 4) return 0;
  if (at(data, s) != 0xFF || (at(data, s + 1) & 0xE0) != 0xE0) return 0;
  const unsigned layer = (at(data, s + 1) & 0x06) >> 1;
  if (layer == 0) return 0;
  const unsigned bitRateIndex = (at(data, s + 2) & 0xF0) >> 4;
  if (bitRateIndex == 15) return 0;
  const unsigned sampleRateIndex = (at(data, s + 2) & 0x0C) >> 2;
  if (sampleRateIndex == 3) return 0;
  const unsigned version = (at(data, s + 1) & 0x18) >> 3;
  // Odd version values read mp3Rates and even ones mp25Rates; version 1 alone uses a scale of 72.
  const std::uint32_t bitRate = (version & 1) ? mp3Rates[bitRateIndex] : mp25Rates[bitRateIndex];
  const std::uint32_t sampleRate = sampleRates[sampleRateIndex];
  const unsigned pad = (at(data, s + 2) & 0x02) >> 1;
  const std::uint32_t scale = version == 1 ? 72 : 144;
  // Integer arithmetic: 128000 from mp3Rates at index 9, with scale 144 and sample rate 44100,
  // gives 417, or 418 with the padding bit.
  return bitRate * scale / sampleRate + pad;
}

// Wants two frames in a row: the first frame's size, at least 4 and within the data, must land on
// a second valid header.
bool isMp3WithoutId3(Bytes data) {
  const std::size_t first = mp3FrameSize(data, 0);
  if (first < 4 || first > data.size()) return false;
  return mp3FrameSize(data, first) != 0;
}

// Control bytes below 0x20 count as binary, except tab, line feed, form feed, carriage return and
// 0x1B.
bool hasBinaryDataByte(Bytes data) {
  for (const char ch : data) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) return true;
  }
  return false;
}

}  // namespace

std::string_view sniffContentType(std::string_view bytes) {
  // Only the first 512 bytes are looked at. Empty input fails every test and ends as UTF-8 text.
  const Bytes data = bytes.substr(0, 512);
  if (isHtml(data)) return "text/html; charset=utf-8";
  const std::size_t start = skipWhitespace(data);
  // Besides the HTML openings, only this test skips leading whitespace; the others match at offset
  // 0.
  if (matchesExactly(data, "<?xml", start)) return "text/xml; charset=utf-8";
  if (matchesExactly(data, "%PDF-")) return "application/pdf";
  if (matchesExactly(data, "%!PS-Adobe-")) return "application/postscript";
  if (matchesExactly(data, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (matchesExactly(data, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (matchesExactly(data, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  // The image table comes before the audio/video one, and the RIFF patterns for WebP, AVI and WAVE
  // differ only from byte 8 on.
  if (const auto type = firstMatch(data, imageSignatures); !type.empty()) return type;
  if (const auto type = firstMatch(data, audioVideoSignatures); !type.empty()) return type;
  if (isMp4(data)) return "video/mp4";
  if (isWebm(data)) return "video/webm";
  if (isMp3WithoutId3(data)) return "audio/mpeg";
  // The mask zeroes the first 34 bytes, so only bytes 34 and 35 are compared, and the data must be
  // at least 36 bytes long.
  if (matches(data,
              Bytes("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP",
                    36),
              Bytes("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF",
                    36))) {
    return "application/vnd.ms-fontobject";
  }
  if (const auto type = firstMatch(data, fontAndArchiveSignatures); !type.empty()) return type;
  // The fallback: any binary control byte makes the body an octet stream; otherwise it is UTF-8
  // text.
  return hasBinaryDataByte(data) ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace zolk
