// The window's PIN prompt: the question goes to the page as an event, the page's answer or
// refusal comes back through the bound methods, and a question nobody answers runs out.
#include "console/session/pin_prompt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "control/base/json.h"
#include "control/signin/passkey.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;

// Fake page that records every event sent to it, under a mutex because the prompt may send from
// another thread. asked counts only payloads other than "null", so the null sent after an
// unanswered question runs out is not counted as a new question.
struct Page {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  std::atomic<int> asked{0};
  shell::EventSender Sender() {
    return [this](std::string_view name, std::string_view payload) {
      std::lock_guard g(mu);
      events.emplace_back(name, payload);
      if (payload != "null") ++asked;
    };
  }
  // Polls every millisecond until n questions have reached the page, so that replies are sent only
  // while a question is open.
  void waitAsked(int n) {
    while (asked < n) std::this_thread::sleep_for(1ms);
  }
};

// Each case asks one question with a 300 ms limit. The page thread answers with a PIN, cancels, or
// stays silent. Only the silent case expects a trailing "null" event after the question.
TEST(PinPrompt, ThePageAnswersOrRefuses) {
  enum class Reply { kPin, kCancel, kNothing };
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
    std::vector<std::string> events;  // the payloads sent, in order
  };
  const std::vector<Case> cases = {
      {"answered", Reply::kPin, true, {R"({"need":"Enter this computer's passkey PIN"})"}},
      {"cancelled", Reply::kCancel, false, {R"({"need":"Enter this computer's passkey PIN"})"}},
      {"nobody answers", Reply::kNothing, false, {R"({"need":"Enter this computer's passkey PIN"})", "null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    // The factory is called to get the sender, and the page's sender is the lambda that records
    // events.
    PinPrompt prompt([&page] { return page.Sender(); }, 300ms);
    shell::Bindings b;
    prompt.Bind(b);
    // Replies go through the bound methods "Pin" and "PinCancel" with JSON argument arrays, as the
    // page would send them.
    std::thread pageThread([&] {
      page.waitAsked(1);
      if (c.reply == Reply::kPin) {
        EXPECT_EQ(*b.Call("Pin", R"(["2468"])"), "true");
        // A second PIN for the same question is refused, and the first answer "2468" is the one
        // Ask returns.
        EXPECT_EQ(*b.Call("Pin", R"(["1111"])"), "false") << "one answer per question";
      }
      if (c.reply == Reply::kCancel) {
        EXPECT_EQ(*b.Call("PinCancel", "[]"), "null");
      }
    });
    // Ask blocks until the page answers, cancels, or the 300 ms limit passes. Cancelling and
    // running out both fail with ErrCancelled.
    auto got = prompt.Ask("Enter this computer's passkey PIN");
    pageThread.join();
    ASSERT_EQ(static_cast<bool>(got), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, "2468");
    } else {
      EXPECT_TRUE(base::Is(got.error(), signin::ErrCancelled)) << got.error().Message();
    }
    std::vector<std::string> payloads;
    for (const auto& [name, payload] : page.events) {
      EXPECT_EQ(name, "orvane:pin");
      payloads.push_back(payload);
    }
    // Every event carries the name "orvane:pin". The question is sent as {"need": text}.
    EXPECT_EQ(payloads, c.events);
    // Between questions an answer goes nowhere.
    EXPECT_EQ(*b.Call("Pin", R"(["2468"])"), "false");
  }
}

// A null factory makes Ask fail at once with ErrCancelled. A factory that returns an empty sender
// also makes Ask fail, with no page to ask.
TEST(PinPrompt, WithoutAWindowEveryQuestionIsCancelled) {
  PinPrompt none(nullptr);
  auto got = none.Ask("Enter this computer's passkey PIN");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), signin::ErrCancelled));
  PinPrompt notYet([] { return shell::EventSender{}; });
  EXPECT_FALSE(notYet.Ask("x"));
}

// Two Asks from two threads are served one at a time, and each answer goes to the open question.
// This test calls Answer directly rather than through the bindings.
TEST(PinPrompt, QuestionsTakeTurns) {
  Page page;
  PinPrompt prompt([&page] { return page.Sender(); }, 5s);
  std::thread second;
  std::atomic<bool> secondDone{false};
  std::thread first([&] {
    auto a = prompt.Ask("first");
    EXPECT_TRUE(a && *a == "1111");
  });
  page.waitAsked(1);
  second = std::thread([&] {
    auto a = prompt.Ask("second");
    EXPECT_TRUE(a && *a == "2222");
    secondDone = true;
  });
  // The 50 ms pause gives the second thread time to reach Ask. Only one question on the page at
  // that point shows that the second one is waiting.
  std::this_thread::sleep_for(50ms);
  // The second question waits for the first to be answered.
  EXPECT_EQ(page.asked.load(), 1);
  EXPECT_TRUE(prompt.Answer("1111"));
  first.join();
  page.waitAsked(2);
  EXPECT_TRUE(prompt.Answer("2222"));
  second.join();
  EXPECT_TRUE(secondDone);
  std::lock_guard g(page.mu);
  ASSERT_EQ(page.events.size(), 2u);
  // The second event is the second question, sent only after "1111" answered the first.
  EXPECT_EQ(page.events[1].second, R"({"need":"second"})");
}

}  // namespace
}  // namespace orvane::session
