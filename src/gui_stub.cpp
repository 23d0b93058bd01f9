// Keeps the GUI library non-empty while it has no other sources.
namespace gui_stub {
int unused = 0;
}
