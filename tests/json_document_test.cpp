// The strict reading of a JSON document from a file that others may have written.

#include "device/json_document.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::json_document_test {
namespace {

struct DocumentCase {
  const char* name;
  std::string text;
  std::string problem;  // empty: read
};

class ParseJsonDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

// Both checks are needed. A document must come back exactly when no problem is expected, and the
// problem text must match, so a read that returns a document but still writes a problem is caught.
TEST_P(ParseJsonDocumentTest, ReadsOnlyWhatEveryReaderReadsAlike) {
  const DocumentCase& c = GetParam();
  std::string problem;
  const auto document = ParseJsonDocument(c.text, problem);
  EXPECT_EQ(document.has_value(), c.problem.empty());
  EXPECT_EQ(problem, c.problem);
}

// The NUL cases build each string with an explicit length (17 and 12) so the bytes after the
// embedded NUL are kept. The duplicate-key cases cover a duplicate at the top level, one inside an
// inner object, and one at the top level after an inner object. The first case reuses "a" at
// several levels, which must not count as a duplicate.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseJsonDocumentTest,
    ::testing::Values(
        DocumentCase{"Object", R"({"a": 1, "b": {"a": 2}, "c": [{"a": 3}, {"a": 4}]})", ""},
        DocumentCase{"NotJson", R"({"a": )", "not JSON"},
        DocumentCase{"NulAfterTheDocument", std::string("{\"a\": 1}\0{\"a\": 2}", 17),
                     "holds a NUL byte"},
        DocumentCase{"NulInAString", std::string("{\"a\": \"x\0y\"}", 12), "holds a NUL byte"},
        DocumentCase{"KeyTwice", R"({"block": "00", "block": "ff"})",
                     "names a key twice in one object"},
        DocumentCase{"KeyTwiceInAnInnerObject", R"({"chip": {"family": 19, "family": 22}})",
                     "names a key twice in one object"},
        DocumentCase{"KeyTwiceAfterAnInnerObject", R"({"a": {"b": 1}, "a": 2})",
                     "names a key twice in one object"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Indexing reaches the second element of the array under "b", and the JSON null is still null
// after reading.
TEST(ParseJsonDocumentTest, KeepsTheValuesOfADocumentItReads) {
  std::string problem;
  const auto document = ParseJsonDocument(R"({"a": {"b": [1, "x"]}, "c": null})", problem);
  ASSERT_TRUE(document) << problem;
  EXPECT_EQ((*document)["a"]["b"][1], "x");
  EXPECT_TRUE((*document)["c"].is_null());
}

}  // namespace
}  // namespace corvane::json_document_test
