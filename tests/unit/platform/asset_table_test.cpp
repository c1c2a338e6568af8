/*
 * Checks how a request path is matched to an entry in a table of Brotli-compressed files, and how
 * a MIME type is chosen from a path. The fixture compresses a few small texts and builds the table
 * from them; serve_asset then has to return the path it settled on, its type and the decompressed
 * body. Paths that match nothing fall back to /index.html, and an error is expected only when that
 * page is absent or an entry does not decompress.
 */
#include "platform/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using halvo::platform::EmbeddedAsset;

struct Packed {
  std::string path;
  std::vector<unsigned char> bytes;
  // Length of the text before compression, which is also the length a served body must have.
  std::size_t size;
};

// Compresses text into a buffer of Brotli's worst-case size plus some room. out_size goes in as
// the capacity and comes back as the number of bytes written.
Packed pack(std::string path, const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t out_size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        text.size(), reinterpret_cast<const uint8_t*>(text.data()), &out_size,
                        out.data());
  // Cuts off the unused end of the buffer, which would otherwise follow the stream as zero bytes.
  out.resize(out_size);
  return {std::move(path), std::move(out), text.size()};
}

// A small page as the front end's build lays it out.
class AssetTable : public testing::Test {
 protected:
  AssetTable() {
    // /index.html has to stay first, because a later test drops the first entry to get a table
    // without the page. The 5000 equal letters shrink to far fewer bytes, so compressed and full
    // length cannot be confused.
    files_ = {pack("/index.html", "<!doctype html><div id=\"root\"></div>"),
              pack("/assets/index-abc.js", "console.log(1)"),
              pack("/assets/index-abc.css", std::string(5000, 'a')),
              pack("/favicon.svg", "<svg/>"),
              pack("/shot.png", "\x89PNG"),
              pack("/about.html", "about"),
              pack("/docs/index.html", "docs")};
    // Built only once files_ is complete, so the entries stay good even if they merely refer to
    // its paths and bytes.
    for (const auto& f : files_) table_.push_back({f.path, f.bytes, f.size});
  }
  std::vector<Packed> files_;
  std::vector<EmbeddedAsset> table_;
};

struct LookupCase {
  std::string request;
  std::string served_path;
  std::string mime;
  // The quotes keep the empty request visible in a failure message.
  friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << '"' << c.request << '"'; }
};

class AssetLookup : public AssetTable, public testing::WithParamInterface<LookupCase> {};

TEST_P(AssetLookup, AnswersTheEntryOrThePage) {
  const auto& c = GetParam();
  auto served = halvo::platform::serve_asset(table_, c.request);
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->path, c.served_path);
  EXPECT_EQ(served->mime, c.mime);
  // Looks up the source text by the path that was served, not the one requested, since the two
  // differ when the page or an .html file stands in.
  for (const auto& f : files_) {
    if (f.path == c.served_path) {
      EXPECT_EQ(served->body.size(), f.size);
    }
  }
}

// "/about" is completed to /about.html and "/docs" to /docs/index.html. "/assets/missing.js"
// matches nothing and gets the page, with the page's type rather than a script's. Tests are named
// by index because slashes and dots are not allowed in test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssetLookup,
    testing::Values(LookupCase{"/index.html", "/index.html", "text/html"},
                    LookupCase{"/", "/index.html", "text/html"},
                    LookupCase{"", "/index.html", "text/html"},
                    LookupCase{"/settings", "/index.html", "text/html"},
                    LookupCase{"/assets/missing.js", "/index.html", "text/html"},
                    LookupCase{"/INDEX.HTML", "/index.html", "text/html"},
                    LookupCase{"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
                    LookupCase{"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
                    LookupCase{"/favicon.svg", "/favicon.svg", "image/svg+xml"},
                    LookupCase{"/shot.png", "/shot.png", "image/png"},
                    LookupCase{"/about", "/about.html", "text/html"},
                    LookupCase{"/docs", "/docs/index.html", "text/html"}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::to_string(info.index); });

TEST_F(AssetTable, DecompressesTheWholeFile) {
  auto css = halvo::platform::serve_asset(table_, "/assets/index-abc.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->body, std::string(5000, 'a'));
}

TEST_F(AssetTable, WithoutAPageAnUnknownPathIsAnError) {
  // Leaves out the first entry, /index.html. The other .html files remain, but they must not stand
  // in for it.
  std::vector<EmbeddedAsset> no_page(table_.begin() + 1, table_.end());
  auto served = halvo::platform::serve_asset(no_page, "/settings");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "Asset /settings not found");
}

TEST_F(AssetTable, ACorruptEntryIsAnErrorNotGarbage) {
  // Four bytes that are no valid Brotli stream. The error names /index.html, the entry chosen,
  // although the request was "/".
  std::vector<unsigned char> junk{1, 2, 3, 4};
  std::vector<EmbeddedAsset> table{{"/index.html", junk, 10}};
  auto served = halvo::platform::serve_asset(table, "/");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "Asset /index.html could not be decompressed");
}

struct MimeCase {
  std::string path;
  std::string mime;
  friend void PrintTo(const MimeCase& c, std::ostream* os) { *os << c.path; }
};

class MimeType : public testing::TestWithParam<MimeCase> {};

TEST_P(MimeType, ByExtension) {
  EXPECT_EQ(halvo::platform::mime_type_for(GetParam().path), GetParam().mime);
}

// The type follows the whole extension of the last path segment: "/x.jsx" is not .js, the dot in
// "/dir.js/file" belongs to a folder, and "/.js" is a name without an extension. What is not
// recognised, .json included, gets the general binary type.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeType,
    testing::Values(MimeCase{"/index.html", "text/html"}, MimeCase{"/a/b.js", "text/javascript"},
                    MimeCase{"/s.css", "text/css"}, MimeCase{"/i.svg", "image/svg+xml"},
                    MimeCase{"/p.png", "image/png"},
                    MimeCase{"/p.json", "application/octet-stream"},
                    MimeCase{"/noext", "application/octet-stream"},
                    MimeCase{"/.js", "application/octet-stream"},
                    MimeCase{"/dir.js/file", "application/octet-stream"},
                    MimeCase{"/x.jsx", "application/octet-stream"}),
    [](const testing::TestParamInfo<MimeCase>& info) { return std::to_string(info.index); });

}  // namespace
