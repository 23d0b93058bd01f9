// What a list shows in its place when it has nothing to show: what is missing, why, and the
// buttons that change that (clear the search, show everything, add one). Every page's list uses it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace empty_state {

struct Button {
    const char* key;  // translation key of the label
    std::function<void()> press;
    // Off where the page has a button of the same label already, whose mnemonic stays its own.
    bool mnemonic = true;
};

struct Note {
    std::string title;  // plain text, shown bold; text the user typed appears as typed
    std::string mono;   // a block in monospace below the title (a legend), or empty
    std::string text;   // plain text below, or empty
    std::vector<Button> buttons;
};

// The note on its own, centred.
GtkWidget* note(const Note& n);
// The list (in its scrolled window) in a stack with room for a note; packed where the list was.
GtkWidget* wrap(GtkWidget* list);
// The note in place of the list. The same note again leaves the one shown (and the focus on it).
void show(GtkWidget* area, const Note& n);
// The list again.
void hide(GtkWidget* area);

}  // namespace empty_state
