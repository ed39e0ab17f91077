/*
 * Feeds raw JSON strings to the hub's request body readers and checks the decoded fields or the
 * exact refusal text. Each reader returns a result that holds either the request or an error
 * string, so a test asserts which one it got before reading it. Bodies may be objects or
 * positional arrays, and the cases pin which fields may be absent, null or repeated.
 */
#include "yard_station/hub_bodies.hpp"

#include <gtest/gtest.h>

// GCC 12 warns falsely about the inlined copies of the string literals joined below.
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace wd::yard {
namespace {

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

TEST(RegisterBody, DefaultsNullsAndArrayForm) {
  auto only_name = read_register_request(R"({"name":"w1"})");
  ASSERT_TRUE(only_name);
  EXPECT_TRUE(only_name->labels.empty());
  EXPECT_FALSE(only_name->os);
  EXPECT_TRUE(only_name->cpu);
  EXPECT_FALSE(only_name->gpu);
  EXPECT_FALSE(only_name->id);

  // Null counts as absent for the optional os and id; cpu, which defaults to true when left out,
  // refuses null in the table below.
  auto nulls = read_register_request(R"({"name":"w","os":null,"id":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->os);

  // Array elements go by position: name, labels, os, cpu, gpu, id.
  auto full = read_register_request(R"(["w",["gpu"],"linux",false,true,"id-9"])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->os, WorkerOs::Linux);
  EXPECT_FALSE(full->cpu);
  EXPECT_EQ(full->id, "id-9");

  // A short array is accepted once the name is there, the rest taking their defaults; an empty one
  // fails with length 0.
  auto one = read_register_request(R"(["w"])");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->name, "w");
  EXPECT_TRUE(one->cpu);

  struct Case {
    const char* body;
    const char* error;
  };
  const Case refused[] = {
      {R"({"name":"w","cpu":null})", "invalid type: null"},
      {R"({"name":"w","os":"Windows"})", "unknown variant `Windows`, expected one of `windows`, `macos`, `linux`, `other`"},
      {R"([])", "invalid length 0, expected struct RegisterRequest with 6 elements"},
      {R"({"labels":[]})", "missing field `name`"},
      {R"({"name":"w","name":"w"})", "duplicate field `name`"},
      {R"("w")", "expected struct RegisterRequest"},
      {R"({"name":"w","labels":[1]})", "invalid type"},
      {R"(["w",[],null,true,false,null,1])", "invalid length"},
  };
  // Errors are matched by substring, so an entry may give just the stable part of a message.
  for (const auto& c : refused) {
    auto r = read_register_request(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_TRUE(contains(r.error(), c.error)) << c.body << " -> " << r.error();
  }
  // A key in capitals is unknown and skipped, so os stays none.
  auto caps = read_register_request(R"({"name":"w","OS":"linux","x":1,"x":2})");
  ASSERT_TRUE(caps);
  EXPECT_FALSE(caps->os);
}

TEST(OtherBodies, Cases) {
  auto upd = read_update_worker_request(R"({"name":null,"labels":null,"os":null,"cpu":null,"gpu":null})");
  ASSERT_TRUE(upd);
  EXPECT_FALSE(upd->name || upd->labels || upd->os || upd->cpu || upd->gpu);
  EXPECT_TRUE(read_update_worker_request("{}"));
  // No field is required here, so an empty array passes, unlike in registration.
  EXPECT_TRUE(read_update_worker_request("[]"));

  auto claim = read_job_claim_request(R"({"worker_id":"a","whatever":{"deep":[1,2]}})");
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->worker_id, "a");
  auto no_worker = read_job_claim_request(R"({"labels":[]})");
  ASSERT_FALSE(no_worker);
  EXPECT_EQ(no_worker.error(), "missing field `worker_id`");

  auto done = read_job_complete_request("{}");
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->ok);
  EXPECT_EQ(done->detail, "");
  // Repeating a known key is refused even with equal values, while the unknown "x" repeated in the
  // registration test is skipped.
  EXPECT_FALSE(read_job_complete_request(R"({"ok":true,"ok":true})"));
  EXPECT_FALSE(read_job_complete_request(R"({"detail":null})"));
}

TEST(SubmitBody, WorkflowAndEnv) {
  // Left open after a trailing comma: each case appends its last members and the closing brace.
  // The file_b64 text is not valid base64, yet the body is accepted, so reading does not decode
  // it.
  const char* base = R"({"watch_dir":"in","file_name":"a.txt","file_b64":"not base64!","project_name":"p",)";
  auto no_reason = read_job_submit(std::string(base) + R"("workflow":{"b":1,"a":2}})");
  ASSERT_TRUE(no_reason);
  EXPECT_EQ(no_reason->reason, "");
  EXPECT_TRUE(no_reason->project_env.is_null());
  EXPECT_EQ(no_reason->workflow.dump(), R"({"b":1,"a":2})");  // key order kept
  // An explicit null satisfies the required workflow; leaving the key out does not.
  EXPECT_TRUE(read_job_submit(std::string(base) + R"("workflow":null})"));
  auto no_workflow = read_job_submit(std::string(base) + R"("reason":"r"})");
  ASSERT_FALSE(no_workflow);
  EXPECT_EQ(no_workflow.error(), "missing field `workflow`");
  auto short_array = read_job_submit(R"([["x"]])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(), "invalid length 1, expected struct HubJobSubmit with 8 elements");
}

TEST(BodyRejection, FrameworkTexts) {
  // With the first flag false the content type text is returned even though the second is true.
  EXPECT_EQ(body_rejection_text(false, true, "x"), "Expected request with `Content-Type: application/json`");
  EXPECT_TRUE(body_rejection_text(true, false, "e").starts_with("Failed to parse the request body as JSON"));
  EXPECT_TRUE(body_rejection_text(true, true, "e").starts_with("Failed to deserialize the JSON body into the target type"));
}

}  // namespace
}  // namespace wd::yard
