/*
 * Runs jobs through a real GTK progress dialog on a virtual display and checks what it returns,
 * shows and ignores, both while a job works and afterwards in the result view. One display serves
 * the suite, and each test builds its own dialog. The test thread blocks in run or show_result, so
 * presses come from timers queued beforehand, which send response codes while the blocked call
 * turns the main loop. Values shared between a running job and those timers are atomic; the plain
 * ones stay on one thread or are read after run returns.
 */
#include "gui/progress_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/i18n.h"
#include "display_fixture.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

class ProgressDialogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        display = new testing_support::VirtualDisplay();
        // gtk_init ends the process when it cannot open a display, so it is called only once the
        // display is up.
        if (display->ok()) gtk_init(nullptr, nullptr);
        I18n::instance().set_language("en");
    }
    static void TearDownTestSuite() {
        delete display;
        display = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no dialog is built without an
        // initialised GTK.
        if (!display->ok()) GTEST_SKIP() << "no Xvfb";
    }
    // Runs `fn` on the ui thread after `ms` milliseconds.
    static void later(int ms, std::function<void()> fn) {
        g_timeout_add(
            ms,
            +[](gpointer p) -> gboolean {
                // Takes back the heap copy made below, so it is freed after this single call;
                // removing the source guarantees that the freed pointer is not passed in again.
                std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                (*f)();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)));
    }
    // Gives null when the dialog has no widget for the response, which the further-action test
    // checks for.
    static GtkWidget* button(ProgressDialog& d, int response) {
        return gtk_dialog_get_widget_for_response(GTK_DIALOG(d.dialog()), response);
    }
    static testing_support::VirtualDisplay* display;
};
testing_support::VirtualDisplay* ProgressDialogTest::display = nullptr;

TEST_F(ProgressDialogTest, SilentJobEndsWithCloseShownAndNothingFreed) {
    ProgressDialog d(nullptr, "Job");
    std::int64_t freed =
        d.run([](const ProgressDialog::Report&, std::atomic<bool>&) { std::this_thread::sleep_for(50ms); });
    EXPECT_EQ(freed, 0);
    EXPECT_FALSE(gtk_widget_get_visible(button(d, GTK_RESPONSE_CANCEL)));
    EXPECT_TRUE(gtk_widget_get_visible(button(d, GTK_RESPONSE_CLOSE)));
}

TEST_F(ProgressDialogTest, ReturnsTheFreedFigureOfTheLastReport) {
    ProgressDialog d(nullptr, "Job");
    // The expected 250 is the last figure alone, not the sum of 100 and 250.
    std::int64_t freed = d.run([](const ProgressDialog::Report& report, std::atomic<bool>&) {
        report({-1, "counting", 0});
        report({0.5, "half", 100});
        report({1.0, "all", 250});
    });
    EXPECT_EQ(freed, 250);
}

TEST_F(ProgressDialogTest, CancelAsksTheJobToStopAndCannotBePressedTwice) {
    ProgressDialog d(nullptr, "Job");
    bool saw_stopping = false;
    // Set on the ui thread and read by the job, hence atomic; saw_stopping is touched by the ui
    // thread alone.
    std::atomic<bool> pressed_twice{false};
    later(100, [&] { gtk_dialog_response(GTK_DIALOG(d.dialog()), GTK_RESPONSE_CANCEL); });
    later(200, [&] {
        saw_stopping = !gtk_widget_get_sensitive(button(d, GTK_RESPONSE_CANCEL));
        // Emitting the response directly reaches the dialog even though the button is insensitive,
        // so this tests a second cancel in earnest.
        gtk_dialog_response(GTK_DIALOG(d.dialog()), GTK_RESPONSE_CANCEL);
        pressed_twice = true;
    });
    bool stopped = false;
    d.run([&](const ProgressDialog::Report& report, std::atomic<bool>& cancelled) {
        // Bounded by time, not by a count a loaded machine could finish before the first press.
        auto give_up = std::chrono::steady_clock::now() + 20s;
        for (int items = 0; !cancelled && std::chrono::steady_clock::now() < give_up; ++items) {
            report({-1, "item", items});
            std::this_thread::sleep_for(1ms);
        }
        // Stays false if the 20 seconds ran out without a cancel, which fails the test below.
        stopped = cancelled;
        // Keep running until the second press has landed.
        while (!pressed_twice && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    });
    EXPECT_TRUE(saw_stopping);
    EXPECT_TRUE(stopped);
}

TEST_F(ProgressDialogTest, EscapeWhileRunningDoesNothing) {
    ProgressDialog d(nullptr, "Job");
    std::atomic<bool> finished{false};
    bool closed_early = false;
    later(100, [&] {
        // GTK sends this code for Escape and for closing the window. At 100 ms the job still has
        // about 300 ms to sleep.
        gtk_dialog_response(GTK_DIALOG(d.dialog()), GTK_RESPONSE_DELETE_EVENT);
        closed_early = finished;
    });
    d.run([&](const ProgressDialog::Report&, std::atomic<bool>& cancelled) {
        std::this_thread::sleep_for(400ms);
        // Checked after the sleep, so a flag set by the response at 100 ms would show here.
        EXPECT_FALSE(cancelled);
        finished = true;
    });
    EXPECT_TRUE(finished);
    EXPECT_FALSE(closed_early);
}

TEST_F(ProgressDialogTest, ResultViewWaitsForClose) {
    ProgressDialog d(nullptr, "Job");
    d.run([](const ProgressDialog::Report& report, std::atomic<bool>&) { report({1, "done", 0}); });
    bool shown = false;
    // Queued only after run has returned, so it fires inside show_result, which blocks until the
    // response sent here.
    later(100, [&] {
        shown = gtk_window_get_deletable(GTK_WINDOW(d.dialog()));
        gui_testing::screenshot("progress-result.png");
        gtk_dialog_response(GTK_DIALOG(d.dialog()), GTK_RESPONSE_CLOSE);
    });
    d.show_result("Everything went well", "", false);
    EXPECT_TRUE(shown);
}

// The result view's one further action: its button says what it does, and only that
// button, not Close or Escape, reports it chosen.
TEST_F(ProgressDialogTest, ResultViewOffersOneFurtherAction) {
    struct Case {
        const char* what;
        const char* action;
        int response;
        bool chosen;
    } cases[] = {{"action pressed", "Remove them too", GTK_RESPONSE_ACCEPT, true},
                 {"closed", "Remove them too", GTK_RESPONSE_CLOSE, false},
                 {"escape", "Remove them too", GTK_RESPONSE_DELETE_EVENT, false},
                 {"no action", "", GTK_RESPONSE_CLOSE, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressDialog d(nullptr, "Job");
        d.run([](const ProgressDialog::Report&, std::atomic<bool>&) {});
        std::string label;
        bool has_button = false;
        later(100, [&] {
            GtkWidget* b = button(d, GTK_RESPONSE_ACCEPT);
            has_button = b && gtk_widget_get_visible(b);
            if (b) label = gtk_button_get_label(GTK_BUTTON(b));
            gtk_dialog_response(GTK_DIALOG(d.dialog()), c.response);
        });
        bool chosen = d.show_result("Uninstalled", "detail", false, {"• lib (1 MB)"}, c.action);
        EXPECT_EQ(chosen, c.chosen);
        // The text's first character decides: "Remove them too" must have a visible button, while
        // a text that ends at once must have none.
        EXPECT_EQ(has_button, *c.action != 0);
        EXPECT_EQ(label, c.action);
    }
}

}  // namespace
