/*
 * Answers requests from the embedded tree. It roots and cleans the path, redirects index.html and
 * any folder or file whose trailing slash is wrong, then serves a folder's index or listing, or a
 * file with byte ranges.
 */
#include "file_handler.hpp"

#include "byte_ranges.hpp"
#include "multipart_body.hpp"
#include "outward_texts.hpp"
#include "path_clean.hpp"
#include "text_helpers.hpp"
#include "url_path.hpp"

#include <array>
#include <random>

namespace zolk {

namespace {

Response localRedirect(std::string location) {
  Response response;
  response.status = 301;
  response.set("Location", std::move(location));
  return response;
}

// A boundary that the parts' bytes are most unlikely to hold.
std::string newBoundary() {
  // The generator is per thread, so no lock is needed, and it is seeded once per thread.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string boundary;
  // Two 64-bit draws of 16 hex digits each, low nibble first, give 32 lower-case hex characters.
  for (int i = 0; i < 2; ++i) {
    std::uint64_t bits = random();
    for (int j = 0; j < 16; ++j, bits >>= 4) boundary += kLowerHexDigits[bits & 15];
  }
  return boundary;
}

Response multipartResponse(const TreeEntry& file, std::string_view rangeHeader) {
  auto body = std::make_shared<const MultipartBody>(file.bytes, file.contentType, std::string(rangeHeader),
                                                    newBoundary());
  Response response;
  response.status = 206;
  response.set("Content-Type", "multipart/byteranges; boundary=" + body->boundary());
  response.multipart = std::move(body);
  return response;
}

Response fileResponse(const TreeEntry& file, const Request& request) {
  const auto rangeField = request.headers.find(boost::beast::http::field::range);
  const bool ifRange = request.headers.find(boost::beast::http::field::if_range) != request.headers.end();
  // Without validators an If-Range can never match, so it always asks for the whole file.
  const std::string_view rangeHeader = rangeField == request.headers.end() || ifRange
                                           ? std::string_view{}
                                           : std::string_view(rangeField->value());
  const RangeSelection selection = selectRanges(rangeHeader, file.bytes.size());
  const std::uint64_t size = file.bytes.size();

  Response response;
  switch (selection.outcome) {
    case RangeSelection::Outcome::Unreadable:
      return errorResponse(416, "invalid range");
    case RangeSelection::Outcome::NoOverlap:
      response = errorResponse(416, "invalid range: failed to overlap");
      response.set("Content-Range", "bytes */" + std::to_string(size));
      return response;
    case RangeSelection::Outcome::Partial:
      if (selection.count > 1) {
        // The raw Range text goes along so that the multipart body works out its parts itself.
        response = multipartResponse(file, rangeHeader);
      } else {
        const ByteRange& range = selection.first;
        response.status = 206;
        response.set("Content-Type", file.contentType);
        response.set("Content-Range", rangeText(range, size));
        // The range's last byte is inclusive, so bytes 0–99 give substr(0, 100).
        response.pieces.push_back(file.bytes.substr(range.first, range.last - range.first + 1));
      }
      break;
    case RangeSelection::Outcome::Whole:
      response.set("Content-Type", file.contentType);
      response.pieces.push_back(file.bytes);
      break;
  }
  // Both 200 and 206 answers carry Accept-Ranges. The 416 answers return before this line.
  response.set("Accept-Ranges", "bytes");
  return response;
}

}  // namespace

Response serveFromTree(const TreeIndex& tree, const Request& request) {
  std::string_view path = request.path;
  std::string rooted;
  // A path without a leading slash gets one, so the suffix and rfind checks below see a rooted
  // path.
  if (!path.starts_with('/')) {
    rooted.reserve(path.size() + 1);
    rooted += '/';
    rooted += path;
    path = rooted;
  }
  // Any path ending in /index.html is sent to its folder through the relative "./", and the query
  // is kept.
  if (path.ends_with("/index.html")) return localRedirect(redirectLocation({"./"}, request.rawQuery));

  // The lookup uses the cleaned path, but the slash checks below use the path as requested.
  const TreeEntry* entry = tree.find(cleanPath(path));
  if (!entry) return errorResponse(404, kFileNotFoundText);

  const bool slashed = path.ends_with('/');
  if (entry->folder && !slashed) {
    std::string_view last = path.substr(path.rfind('/') + 1);
    // A folder named without a slash is redirected to its own last segment plus "/", for example
    // "/docs" to "docs/".
    return localRedirect(redirectLocation({escapePath(last), "/"}, request.rawQuery));
  }
  if (!entry->folder && slashed) {
    // A file named with a slash is redirected up one level to its own name, for example "/a/b.js/"
    // to "../b.js", which resolves to "/a/b.js".
    return localRedirect(redirectLocation({"../", escapePath(entry->name)}, request.rawQuery));
  }

  // A folder with an index serves the index's bytes, including its ranges, at the folder's own
  // URL.
  if (entry->folder && entry->index) return fileResponse(*entry->index, request);
  if (entry->folder) {
    Response response;
    response.set("Content-Type", "text/html; charset=utf-8");
    response.pieces.push_back(entry->listing);
    return response;
  }
  return fileResponse(*entry, request);
}

}  // namespace zolk
