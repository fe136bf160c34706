// A many-part answer's batches never take more room than was counted for them, for every file of the
// tree, with the most parts and with the longest ranges.
#include "multipart_body.hpp"
#include "embedded_files.hpp"
#include "many_ranges.hpp"
#include "served_router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(MultipartBody, ItsBatchesNeverTakeMoreRoomThanCounted) {
  for (const auto& file : zolk::embeddedFiles()) {
    const zolk::TreeEntry* entry = servedTree().find("/" + std::string(file.path));
    if (!entry || entry->folder || entry->bytes.size() < 2) continue;
    // One-byte parts have the shortest heads, so a batch has the most of them; parts up to the end,
    // the longest ranges.
    for (const std::string& range :
         {manyRanges(16000), std::string("bytes=0-0,1-") + std::string(1000, '9')}) {
      const zolk::MultipartBody body(entry->bytes, entry->contentType, range, std::string(32, 'b'));
      zolk::MultipartBody::Batches batches(body);
      std::size_t pieces = 0;
      std::size_t room = batches.heldBytes();
      for (auto batch = batches.next(); !batch.empty(); batch = batches.next()) {
        pieces = std::max(pieces, batch.size());
        room = std::max(room, batches.heldBytes());
      }
      EXPECT_LE(pieces, body.mostPieces()) << file.path;
      EXPECT_LE(room, body.batchRoom()) << file.path;
    }
  }
}

}  // namespace
