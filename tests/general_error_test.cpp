// GeneralError: the report layout and the exported message method.
#include "vorc/src/client/general_error.h"

#include <gtest/gtest.h>

#include <string>

#include "include/vorc/vorc.h"

namespace vorc {
namespace {

using vorlin_hub_common::Error;

// With no causes, the report is the bare message. One cause is indented four spaces under "Caused
// by:". Several causes are numbered from 0, and each continuation line is aligned under the text
// after "N: ".
TEST(GeneralError, ReportLayout) {
  struct Case {
    Error error;
    std::string report;
  } cases[] = {
      {Error("No service client"), "No service client"},
      {Error("transport error", {"Connection refused (os error 111)"}),
       "transport error\n\nCaused by:\n    Connection refused (os error 111)"},
      {Error("top", {"line one\nline two"}),
       "top\n\nCaused by:\n    line one\n    line two"},
      {Error("top", {"a", "b\nb2", "c"}),
       "top\n\nCaused by:\n"
       "    0: a\n"
       "    1: b\n"
       "       b2\n"
       "    2: c"},
  };
  for (const Case& c : cases) EXPECT_EQ(report(c.error), c.report);

  Error many("top");
  for (int i = 0; i < 11; ++i) many.causes.push_back("c");
  std::string text = report(many);
  // Indices are right-aligned to the width of the largest one, so "9:" gets one more leading space
  // than "10:".
  EXPECT_NE(text.find("\n    9: c\n   10: c"), std::string::npos) << text;
}

TEST(GeneralError, MessageIsBareUtf8AndConsumesTheReference) {
  // After the clone there are two references. The message method consumes one of them, so exactly
  // one free succeeds. The second free fails with code 2 and leaves error text in the status,
  // which must be freed.
  uint64_t handle = make_general_error(Error("abc", {"x"}));
  CallStatus s{0, {0, 0, nullptr}};
  EXPECT_EQ(vorc_fn_clone_generalerror(handle, &s), handle);
  ByteBuffer text = vorc_fn_method_generalerror_message(handle, &s);
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data), text.len),
            "abc\n\nCaused by:\n    x");
  ffi_vorc_buffer_free(text, &s);
  // The method took one of the two references; one free is left to do.
  vorc_fn_free_generalerror(handle, &s);
  EXPECT_EQ(s.code, 0);
  vorc_fn_free_generalerror(handle, &s);
  EXPECT_EQ(s.code, 2);
  // The error text from the failed free lives in s.error_buffer and must be released by the
  // caller.
  ffi_vorc_buffer_free(s.error_buffer, nullptr);
}

}  // namespace
}  // namespace vorc
