// The widget kit: message box, confirmation, copying a command, text columns and stores from tables.
#include "gui/widgets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "display_fixture.h"
#include "gui/ui_thread.h"

namespace {

// Runs the widget kit's dialogs, stores and columns on a real display and checks what they show.
// The dialog calls return only once answered, so each dialog test first creates an Answers: its
// timer fires while the call waits, finds the open dialog, records it in a Shown and sends the
// next scripted response. When the call is back, the test compares the records and the clipboard.
// The store and column tests need no answers and read the properties of the built objects
// directly.
[[maybe_unused]] auto* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new gui_testing::DisplayEnvironment);

// Visits the widget first, then its children depth first, so buttons are met in their container's
// order. The child list holds no references, hence only the list itself is freed.
void collect(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
    visit(widget);
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) collect(GTK_WIDGET(c->data), visit);
    g_list_free(children);
}

// What a dialog showed when it was answered.
struct Shown {
    GtkMessageType type = GTK_MESSAGE_OTHER;
    std::vector<std::string> labels;   // label texts, buttons' included
    std::vector<std::string> buttons;  // button labels in order
    // Stays GTK_RESPONSE_NONE when none of the responses probed in tick() has a button holding the
    // default.
    int default_response = GTK_RESPONSE_NONE;
    bool destructive_accept = false;
    // Compares a label's whole text, so a file name whose underscore or tags were taken as
    // mnemonic or markup is not found.
    bool has(const std::string& text) const {
        for (const auto& l : labels)
            if (l == text) return true;
        return false;
    }
};

// Answers each dialog that comes up with the next of `answers` and records what it showed.
class Answers {
  public:
    // Create it before the call that opens the dialog, with one answer per expected response. The
    // timer's lambda keeps this pointer, so the object must not move.
    explicit Answers(std::vector<int> answers) : m_answers(std::move(answers)) {
        m_timer = ui::timeout(20, [this] { return tick(); });
    }
    std::vector<Shown> shown;

  private:
    // Answers at most one dialog per call. Once the answers are used up it does nothing, so a
    // further dialog stays open and its test keeps waiting.
    bool tick() {
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l && m_next < m_answers.size(); l = l->next) {
            if (!GTK_IS_DIALOG(l->data) || !gtk_widget_get_mapped(GTK_WIDGET(l->data))) continue;
            GtkDialog* dialog = GTK_DIALOG(l->data);
            Shown s;
            if (GTK_IS_MESSAGE_DIALOG(dialog)) g_object_get(dialog, "message-type", &s.type, nullptr);
            collect(GTK_WIDGET(dialog), [&](GtkWidget* w) {
                // The text as displayed, without markup tags or mnemonic underscores; the button
                // label read below keeps its underscore, as in "Jetzt _löschen".
                if (GTK_IS_LABEL(w)) s.labels.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
                if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)))
                    s.buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(w)));
            });
            for (int r : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL, GTK_RESPONSE_CLOSE, GTK_RESPONSE_APPLY}) {
                GtkWidget* b = gtk_dialog_get_widget_for_response(dialog, r);
                if (b && gtk_widget_has_default(b)) s.default_response = r;
            }
            if (GtkWidget* accept = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT))
                s.destructive_accept =
                    gtk_style_context_has_class(gtk_widget_get_style_context(accept), "destructive-action");
            // Recorded before the response goes out, because handlers of the response may change
            // or destroy the dialog.
            shown.push_back(s);
            gtk_dialog_response(dialog, m_answers[m_next++]);
            // The list holds no references and the response may have destroyed windows in it, so
            // the loop must not go on.
            break;
        }
        g_list_free(tops);
        return true;
    }
    std::vector<int> m_answers;
    std::size_t m_next = 0;
    // Declared last, so it is destroyed first, while the answers and the index that tick() reads
    // still exist.
    ui::Source m_timer;
};

// Returns an empty string when the clipboard holds no text; otherwise GTK hands over a copy to be
// freed.
std::string clipboard() {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The I18n instance is shared by the whole process, so TearDown puts English back; otherwise
// German would carry over into later tests.
class Widgets : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        I18n::instance().set_language("de");
    }
    void TearDown() override { I18n::instance().set_language("en"); }
};

// The texts are shown as given (no mnemonic or markup taken from them) with the window's Close.
TEST_F(Widgets, MessageShowsItsTextsAsTheyAreAndTheWindowsClose) {
    Answers answers({GTK_RESPONSE_CLOSE});
    widgets::message(nullptr, GTK_MESSAGE_ERROR, "my_file <b>gone</b>", "/tmp/a_b & c");
    ASSERT_EQ(answers.shown.size(), 1u);
    const Shown& s = answers.shown[0];
    EXPECT_EQ(s.type, GTK_MESSAGE_ERROR);
    EXPECT_TRUE(s.has("my_file <b>gone</b>"));
    EXPECT_TRUE(s.has("/tmp/a_b & c"));
    EXPECT_EQ(s.buttons, std::vector<std::string>{tr("dialog.close")});
    // The comparison with tr() alone would hold in whatever language is active; the literal shows
    // that it is German.
    EXPECT_EQ(std::string(tr("dialog.close")), "Schließen");
}

// One call of confirm() and what it should show: destructive decides between warning and question,
// and action_is_default moves the default from Cancel to the action.
struct ConfirmCase {
    const char* name;
    bool destructive, action_is_default;
    int answer;
    bool accepted;
    GtkMessageType type;
    int default_response;
};
// Closing the window counts as a refusal, like Cancel. In the last row the action is the default
// but Cancel is answered, so the result must follow the answer.
constexpr ConfirmCase kConfirmCases[] = {
    {"destructive, chosen", true, false, GTK_RESPONSE_ACCEPT, true, GTK_MESSAGE_WARNING, GTK_RESPONSE_CANCEL},
    {"destructive, cancelled", true, false, GTK_RESPONSE_CANCEL, false, GTK_MESSAGE_WARNING,
     GTK_RESPONSE_CANCEL},
    {"destructive, closed", true, false, GTK_RESPONSE_DELETE_EVENT, false, GTK_MESSAGE_WARNING,
     GTK_RESPONSE_CANCEL},
    {"a question", false, false, GTK_RESPONSE_ACCEPT, true, GTK_MESSAGE_QUESTION, GTK_RESPONSE_CANCEL},
    {"a question whose action is the default", false, true, GTK_RESPONSE_CANCEL, false, GTK_MESSAGE_QUESTION,
     GTK_RESPONSE_ACCEPT},
};

TEST_F(Widgets, ConfirmationAsksWithCancelAndTheAction) {
    for (const ConfirmCase& c : kConfirmCases) {
        SCOPED_TRACE(c.name);
        Answers answers({c.answer});
        bool accepted = widgets::confirm(nullptr, "Eintrag löschen?", "• /p/7", "Jetzt _löschen",
                                         c.destructive, c.action_is_default);
        EXPECT_EQ(accepted, c.accepted);
        ASSERT_EQ(answers.shown.size(), 1u);
        const Shown& s = answers.shown[0];
        EXPECT_EQ(s.type, c.type);
        EXPECT_TRUE(s.has("Eintrag löschen?"));
        EXPECT_TRUE(s.has("• /p/7"));
        EXPECT_EQ(s.buttons, (std::vector<std::string>{tr("button.cancel"), "Jetzt _löschen"}));
        EXPECT_EQ(s.default_response, c.default_response);
        EXPECT_EQ(s.destructive_accept, c.destructive);
    }
}

TEST_F(Widgets, CopyingRunsUntilAnotherAnswerAndCopiesEachTime) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons("t", nullptr, GTK_DIALOG_MODAL, "Copy",
                                                    GTK_RESPONSE_APPLY, "Close", GTK_RESPONSE_CLOSE, nullptr);
    gtk_widget_show_all(dialog);
    // A known other text, so the final check cannot pass on something left from an earlier test.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
    int copies = 0;
    // The two Apply answers copy and leave the dialog running, so copies reaches 2; Close ends the
    // run and is returned.
    Answers answers({GTK_RESPONSE_APPLY, GTK_RESPONSE_APPLY, GTK_RESPONSE_CLOSE});
    int last = widgets::run_copying(GTK_DIALOG(dialog), "sudo rm -r /var/cache/x", [&] { ++copies; });
    gtk_widget_destroy(dialog);
    EXPECT_EQ(last, GTK_RESPONSE_CLOSE);
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(clipboard(), "sudo rm -r /var/cache/x");
}

TEST_F(Widgets, CommandDialogShowsEachCommandBehindSudoAndCopiesThemAll) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
    // One script serves both dialogs below: Apply and Close go to the first, the last Close to the
    // second, whose record is therefore shown[2].
    Answers answers({GTK_RESPONSE_APPLY, GTK_RESPONSE_CLOSE, GTK_RESPONSE_CLOSE});
    widgets::copy_command_dialog(nullptr, "Needs a terminal.", {"apt-get remove a_b", "", "rm -r '/x <y>'"});
    // The empty entry between the two commands yields neither a blank line nor a bare sudo.
    const std::string both = "sudo apt-get remove a_b\nsudo rm -r '/x <y>'";
    EXPECT_EQ(clipboard(), both);
    ASSERT_EQ(answers.shown.size(), 2u) << "Copy and then Close";
    EXPECT_TRUE(answers.shown[0].has(both)) << "shown as it is, not as markup";
    EXPECT_TRUE(answers.shown[0].has("Needs a terminal."));
    EXPECT_EQ(answers.shown[0].buttons, (std::vector<std::string>{tr("button.copy"), tr("dialog.close")}));

    // Nothing to run: no Copy that would put an empty command on the clipboard.
    widgets::copy_command_dialog(nullptr, "Needs a terminal.", {"", ""});
    ASSERT_EQ(answers.shown.size(), 3u);
    EXPECT_EQ(answers.shown[2].buttons, std::vector<std::string>{tr("dialog.close")});
    EXPECT_EQ(clipboard(), both);
}

// The values are column positions and run from 0 without a gap; kN is the resulting number of
// columns, 4.
enum Col { kName = 0, kSize, kOn, kIcon, kN };

TEST_F(Widgets, StoresAreBuiltFromTheirTables) {
    std::initializer_list<widgets::StoreColumn> table = {
        {kName, G_TYPE_STRING}, {kSize, G_TYPE_INT64}, {kOn, G_TYPE_BOOLEAN}, {kIcon, GDK_TYPE_PIXBUF}};
    GtkListStore* list = widgets::list_store(table);
    GtkTreeStore* tree = widgets::tree_store(table);
    for (GtkTreeModel* model : {GTK_TREE_MODEL(list), GTK_TREE_MODEL(tree)}) {
        ASSERT_EQ(gtk_tree_model_get_n_columns(model), kN);
        for (const auto& c : table)
            EXPECT_EQ(gtk_tree_model_get_column_type(model, c.column), c.type) << c.column;
    }
    g_object_unref(list);
    g_object_unref(tree);
}

TEST_F(Widgets, AStoreTableOutOfOrderMakesNoStore) {
    // The expectation has to stand before the call that logs; the assert after it fails if no
    // critical came. The table jumps from kName, 0, to kOn, 2.
    g_test_expect_message(G_LOG_DOMAIN, G_LOG_LEVEL_CRITICAL, "*");
    GtkListStore* store = widgets::list_store({{kName, G_TYPE_STRING}, {kOn, G_TYPE_BOOLEAN}});
    g_test_assert_expected_messages();
    EXPECT_EQ(store, nullptr);
}

TEST_F(Widgets, TextColumnsFollowTheirSpecification) {
    // A new widget has a floating reference and this one enters no container, so the test takes
    // ownership and releases it at the end.
    GtkWidget* view = g_object_ref_sink(gtk_tree_view_new());
    GtkTreeView* tv = GTK_TREE_VIEW(view);
    struct Case {
        const char* name;
        widgets::TextColumn spec;
        gint sort;
        float xalign, title_align;
        bool expand;
        GtkTreeViewColumnSizing sizing;
        int max_width;
        bool fitted, mono;
        PangoEllipsizeMode ellipsize;
    };
    // Fields left out of a specification take their defaults. A cell alignment of 1.0 leaves the
    // title at 0.0 unless align_title is set; a fixed_width of 80 gives fixed sizing, and
    // autosize_max gives autosizing with that value as the maximum width.
    const Case cases[] = {
        {"plain",
         {.title_key = "col.when", .model_column = kName},
         -1,
         0.0f,
         0.0f,
         false,
         GTK_TREE_VIEW_COLUMN_GROW_ONLY,
         -1,
         true,
         false,
         PANGO_ELLIPSIZE_NONE},
        {"size at the end, sorted by bytes",
         {.title_key = "col.size", .model_column = kName, .sort_column = kSize, .xalign = 1.0f},
         kSize,
         1.0f,
         0.0f,
         false,
         GTK_TREE_VIEW_COLUMN_GROW_ONLY,
         -1,
         true,
         false,
         PANGO_ELLIPSIZE_NONE},
        {"fixed for a long list, title at the end",
         {.title_key = "col.size",
          .model_column = kName,
          .sort_column = kSize,
          .xalign = 1.0f,
          .align_title = true,
          .fixed_width = 80},
         kSize,
         1.0f,
         1.0f,
         false,
         GTK_TREE_VIEW_COLUMN_FIXED,
         -1,
         true,
         false,
         PANGO_ELLIPSIZE_NONE},
        {"a command",
         {.title_key = "col.command", .model_column = kName, .expand = true, .mono = true, .ellipsize = true},
         -1,
         0.0f,
         0.0f,
         true,
         GTK_TREE_VIEW_COLUMN_GROW_ONLY,
         -1,
         true,
         true,
         PANGO_ELLIPSIZE_END},
        {"autosized monospace",
         {.title_key = "col.expr", .model_column = kName, .mono = true, .autosize_max = widgets::kFitWidth},
         -1,
         0.0f,
         0.0f,
         false,
         GTK_TREE_VIEW_COLUMN_AUTOSIZE,
         widgets::kFitWidth,
         false,
         true,
         PANGO_ELLIPSIZE_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GtkTreeViewColumn* col = widgets::text_column(tv, c.spec);
        EXPECT_EQ(gtk_tree_view_get_column(tv, gtk_tree_view_get_n_columns(tv) - 1), col) << "appended";
        EXPECT_STREQ(gtk_tree_view_column_get_title(col), tr(c.spec.title_key));
        EXPECT_EQ(gtk_tree_view_column_get_sort_column_id(col), c.sort);
        // GTK does not let the user resize an autosized column.
        EXPECT_EQ(gtk_tree_view_column_get_resizable(col), c.sizing != GTK_TREE_VIEW_COLUMN_AUTOSIZE);
        EXPECT_EQ(gtk_tree_view_column_get_expand(col), c.expand);
        EXPECT_EQ(gtk_tree_view_column_get_sizing(col), c.sizing);
        EXPECT_EQ(gtk_tree_view_column_get_max_width(col), c.max_width);
        EXPECT_FLOAT_EQ(gtk_tree_view_column_get_alignment(col), c.title_align);
        EXPECT_EQ(g_object_get_data(G_OBJECT(col), "orsw-text-col") != nullptr, c.fitted);
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(col));
        ASSERT_EQ(g_list_length(cells), 1u);
        GtkCellRenderer* cell = GTK_CELL_RENDERER(cells->data);
        // Frees the list only; the renderer belongs to the column and stays usable.
        g_list_free(cells);
        gfloat xalign = 0;
        gchar* family = nullptr;
        PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
        g_object_get(cell, "xalign", &xalign, "family", &family, "ellipsize", &ellipsize, nullptr);
        EXPECT_FLOAT_EQ(xalign, c.xalign);
        // An unset family may read as null or empty, so this checks that some family was set, not
        // which one.
        EXPECT_EQ(family && *family, c.mono);
        g_free(family);
        EXPECT_EQ(ellipsize, c.ellipsize);
    }
    g_object_unref(view);
}

}  // namespace
