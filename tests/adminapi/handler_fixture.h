// A scratch appliance with seeded package stores, and a request to run
// through TarnwellHandler in this process. The stores are the sample root
// of appliance/web/sample_root.py (accounts admin, alice and the synced
// shared folder docs with views 1, 2, 3; media not synced); a fixture whose
// SampleOptions() gives "--trees" gets its synced trees and activity log
// too (bob, view 4).
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>  // streams a Json::Value into test messages
#include <string>

#include "adminapi/cgi_test_util.h"
#include "support/process_state.h"
#include "support/scratch_root.h"

// A JSON text as a document (null when it is not JSON).
Json::Value ParseJson(const std::string& text);

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Extra arguments of sample_root.py.
    virtual std::string SampleOptions() const { return ""; }
    void TearDown() override;

    // The next request: caller, then a form query (GET), a form body (POST)
    // or a JSON body (POST).
    void LogIn(const char* user);
    void Form(const std::string& query);
    void PostForm(const std::string& body);
    void Json(const std::string& body);
    // Runs the request through a fresh handler; the reply's body as JSON
    // (null when there was none) and its whole text in `reply_text`.
    Json::Value Run();

    std::string SyncRoot() const;
    // Adds a tarnwell-seed scenario (JSON text) to the stores; the node ids
    // it gave out, {"<view id>": {"<node path>": id}} (null on failure).
    Json::Value Seed(const std::string& scenario);
    // Rows of the sqlite3 shell's answer, fields joined by "|".
    std::string Sql(const std::string& db, const std::string& query) const;
    // `text` as one form field value (every byte but letters, digits and
    // "-_." percent-encoded).
    static std::string UrlEncode(const std::string& text);

    void Post(const char* content_type, const std::string& body);

    SavedProcessState saved_state_;  // the CGI variables a request sets
    ScratchRoot root_;
    std::string reply_text;
    int body_fd_ = -1;
};
