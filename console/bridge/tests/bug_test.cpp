// The Bridge's bug desk methods over the window's host: the pickers' titles and filter, a closed
// picker as "canceled", a failing one as an error, and the bound method names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "console/bridge/bridge.h"

using namespace orvane;
using namespace orvane::app;

namespace {

// A host whose pickers and clipboard answer with whatever pick and clip currently hold, and that
// records each picker title and the last file filter.
class PickerHost : public shell::Host {
 public:
  // By default the picker reports that the user closed it.
  base::Result<std::string> pick = shell::ErrPickCancelled;
  base::Result<std::string> clip = shell::ErrUnavailable;
  std::vector<std::string> titles;
  std::vector<shell::FileFilter> filters;

  // Records the title so a test can check which dialog was asked for.
  base::Result<std::string> PickFolder(std::string_view title) override {
    titles.emplace_back(title);
    return pick;
  }
  base::Result<std::string> PickFile(std::string_view title,
                                     const std::vector<shell::FileFilter>& f) override {
    titles.emplace_back(title);
    filters = f;
    return pick;
  }
  base::Result<std::string> ClipboardText() override { return clip; }
  base::Status SetClipboardText(std::string_view) override { return shell::ErrUnavailable; }
  base::Status OpenURL(std::string_view) override { return shell::ErrUnavailable; }
  base::Status SetBackground(std::string_view) override { return {}; }
  void Attention() override {}
  void Quit() override {}
};

// Calls a bound method with JSON arguments. A failed binding returns "ERROR " plus its message.
std::string call(shell::Bindings& b, std::string_view name, std::string_view args = "[]") {
  auto r = b.Call(name, args);
  return r ? *r : "ERROR " + r.error().Message();
}

class BridgeBug : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh directory for each test, which TearDown deletes along with anything saved into it.
    char tmpl[] = "/tmp/orvane-bridgebug-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp = tmpl;
    BugDeskOptions o;
    // A finder that always returns an empty string, so no agent path is ever known.
    o.FindAgent = [] { return std::string(); };
    bridge.ConfigureBugDesk(o);
    bridge.Bind(b);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
  }
  // Gives the Bridge its host. Until this runs, the Bridge has no picker or clipboard to ask.
  void start() { bridge.StartShell(base::Context::Background(), host, [](auto, auto) {}); }

  std::string tmp;
  // Bridge with no profile: the bug desk methods don't need one.
  Bridge bridge{nullptr, nullptr, ErrNoProfile};
  shell::Bindings b;
  PickerHost host;
};

TEST_F(BridgeBug, EveryMethodIsBound) {
  for (const char* m : {"BugGuide", "BugCollect", "BugSave", "BugFiles", "BugPaste", "BugOpen", "BugSendable",
                        "BugSend", "BugFence"})
    EXPECT_TRUE(b.Has(m)) << m;
}

TEST_F(BridgeBug, OpenThroughTheWindowsPicker) {
  // Before the window starts there is no picker at all.
  EXPECT_EQ(call(b, "BugOpen"), R"({"ok":false,"error":"the file picker failed"})");
  start();
  // A closed picker is answered as canceled, not as an error.
  EXPECT_EQ(call(b, "BugOpen"), R"({"ok":false,"canceled":true})");
  EXPECT_EQ(host.titles.back(), "Open your AI's draft");
  ASSERT_EQ(host.filters.size(), 1u);
  EXPECT_EQ(host.filters[0].label, "Draft (*.md, *.txt)");
  EXPECT_EQ(host.filters[0].patterns, (std::vector<std::string>{"*.md", "*.txt"}));

  // A shell with no picker of its own (browser mode) says so, and the page uses its own.
  host.pick = shell::ErrUnavailable;
  EXPECT_EQ(call(b, "BugOpen"),
            R"({"ok":false,"error":"the file picker failed","code":"unavailable"})");
  host.pick = base::Error("portal gone");
  EXPECT_EQ(call(b, "BugOpen"), R"({"ok":false,"error":"the file picker failed"})");
  std::ofstream(tmp + "/report.md") << "# t\n\n## What happened\nx\n";
  // A chosen file comes back as its full text along with its base name.
  host.pick = tmp + "/report.md";
  EXPECT_EQ(call(b, "BugOpen"),
            R"({"ok":true,"text":"# t\n\n## What happened\nx\n","name":"report.md"})");
}

TEST_F(BridgeBug, SaveAndPasteThroughTheWindow) {
  start();
  // An unavailable clipboard carries code "unavailable". Any other read error gives only the
  // message.
  EXPECT_EQ(call(b, "BugPaste"),
            R"({"ok":false,"error":"the clipboard couldn't be read","code":"unavailable"})");
  host.clip = base::Error("no display");
  EXPECT_EQ(call(b, "BugPaste"), R"({"ok":false,"error":"the clipboard couldn't be read"})");
  host.clip = std::string("# t\n\n## What happened\nx\n");
  // Pasted text is given the name "pasted".
  EXPECT_EQ(call(b, "BugPaste"),
            R"({"ok":true,"text":"# t\n\n## What happened\nx\n","name":"pasted"})");

  auto rep = base::json::Parse(call(b, "BugCollect", R"([{"draft":"# t\n\n## What happened\nx\n","device":true}])"));
  ASSERT_TRUE(rep);
  ASSERT_EQ((*rep)["ok"], true) << rep->dump();
  // With no profile there is no device to describe, so "device" is "none".
  EXPECT_EQ((*rep)["device"], "none");
  // The report id ties BugSave and BugFiles to this collected report.
  const std::string id = std::to_string((*rep)["id"].get<std::int64_t>());

  EXPECT_EQ(call(b, "BugSave", "[" + id + "]"), R"({"ok":false,"canceled":true})");
  EXPECT_EQ(host.titles.back(), "Save report folder");
  host.pick = shell::ErrUnavailable;
  EXPECT_EQ(call(b, "BugSave", "[" + id + "]"),
            R"({"ok":false,"error":"the folder picker failed","code":"unavailable"})");
  host.pick = base::Error("portal gone");
  EXPECT_EQ(call(b, "BugSave", "[" + id + "]"), R"({"ok":false,"error":"the folder picker failed"})");

  // Without a picker the page downloads the same three files the folder would hold.
  auto files = base::json::Parse(call(b, "BugFiles", "[" + id + "]"));
  ASSERT_TRUE(files);
  ASSERT_EQ((*files)["ok"], true) << files->dump();
  EXPECT_TRUE((*files)["folder"].get<std::string>().starts_with("orvane-bug-"));
  ASSERT_EQ((*files)["files"].size(), 3u);
  EXPECT_EQ((*files)["files"][0]["name"], "preview.txt");
  EXPECT_EQ((*files)["files"][1]["name"], "report.json");
  EXPECT_EQ((*files)["files"][2]["name"], "report.md");
  EXPECT_EQ((*files)["files"][0]["text"], (*rep)["preview"]);
  // An id other than the last collected one is refused, and the page is told to save again.
  EXPECT_EQ(call(b, "BugFiles", "[" + std::to_string((*rep)["id"].get<std::int64_t>() + 1) + "]"),
            R"({"ok":false,"error":"the preview changed: save again"})");
  host.pick = tmp;
  auto saved = base::json::Parse(call(b, "BugSave", "[" + id + "]"));
  ASSERT_TRUE(saved);
  ASSERT_EQ((*saved)["ok"], true) << saved->dump();
  // A picked folder makes BugSave write the report under it and return the directory it used.
  EXPECT_TRUE(std::filesystem::exists((*saved)["dir"].get<std::string>() + "/report.json"));

  // An unmask list with an unknown name is refused, so "ok":false starts right after the opening
  // brace.
  EXPECT_EQ(call(b, "BugCollect", R"([{"unmask":["nope"]}])").find(R"("ok":false)"), 1u);
  // A non-boolean "device" fails to parse as a bug request.
  EXPECT_TRUE(call(b, "BugCollect", R"([{"device":"yes"}])").starts_with(R"({"ok":false,"error":"bug request:)"));
}

}  // namespace
