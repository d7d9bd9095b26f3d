// The libcurl a launcher is linked with, as each system's build makes it:
// the Windows one is cross-built here, and a build step that leaves out
// nghttp2 or TLS still links and runs, over HTTP/1.1 or plain HTTP only.
#include <curl/curl.h>
#include <gtest/gtest.h>

TEST(TransferLibrary, SpeaksHttp2AndTls) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_NE(info->features & CURL_VERSION_HTTP2, 0) << "libcurl " << info->version << " has no HTTP/2";
  EXPECT_NE(info->features & CURL_VERSION_SSL, 0) << "libcurl " << info->version << " has no TLS";
}
