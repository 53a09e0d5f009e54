#pragma once
// Where a window's keys go. The page sees each key first and the menu's accelerators
// answer only what it leaves alone; the page's view holds the keyboard focus when the
// window opens and whenever it is activated again, and the menu button, which takes it
// only from F10 or a click, gives it back when its menu closes. Keys pressed before the
// page listens wait for it.

#include <chrono>
#include <cstddef>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;

namespace lurvik::desktop {

// Keys pressed before the window's page listens (as the window opens, or while a new page
// loads) would reach no script, or one not yet listening, and the keys after them, Enter
// among them, would reach it: the end of a line typed at once would run on its own. They are
// held, in order, and handed to the page once it listens; when it does not listen within
// kKeysHeldFor (or more keys come than are held), none of them is delivered.
class PageKeyHold {
public:
    static constexpr std::chrono::seconds kKeysHeldFor{10};
    static constexpr std::size_t kMostKeysHeld = 4096;

    PageKeyHold() = default;
    ~PageKeyHold();
    PageKeyHold(const PageKeyHold&) = delete;
    PageKeyHold& operator=(const PageKeyHold&) = delete;

    // A new page starts loading in the window: keys wait for it.
    void page_loading();
    // The page listens: the held keys reach it now, in order, and the later ones straight away.
    void page_listens();

    // Whether the page listens (its held keys were handed to it).
    bool listens() const { return page_listens_; }

    // Whether the window's key event was taken to wait for the page, or for another window.
    bool held(const GdkEvent* event);

    // The keys this window receives go to `other` (through its own hold) until `other` is
    // active, is gone, or kKeysHeldFor passed; a window asked for from here takes the keyboard
    // only once the window manager activates it, and a line typed meanwhile would split.
    // This window's page is sent the handover mark behind the keys it already has (see
    // is_handover_mark): what it holds for `other` is complete once the mark reaches it.
    void send_until_active(GtkWidget* other);

private:
    friend void route_keys_page_first(GtkWidget* window, GtkWidget* page, PageKeyHold* hold);
    void give_up();
    void drop();
    void stop_sending();
    void send_handover_mark();
    // Runs `then` once, kKeysHeldFor from now; the timer's id.
    unsigned once_keys_held_for(void (*then)(PageKeyHold*));

    GtkWidget* window_ = nullptr;
    GtkWidget* page_ = nullptr;
    // Until the first page of the window listens, as until any later one does.
    bool page_listens_ = false;
    bool gave_up_ = false;
    std::vector<GdkEvent*> held_;
    unsigned timer_ = 0;
    GtkWidget* send_to_ = nullptr;
    unsigned send_timer_ = 0;
    unsigned long send_active_handler_ = 0, send_destroy_handler_ = 0;
};

// The page first (a terminal's Ctrl+W is its shell's), then the window's accelerators; keys
// wait in `hold` until the page listens. `page` is the window's web view.
void route_keys_page_first(GtkWidget* window, GtkWidget* page, PageKeyHold* hold);

// The key the desktop sends a page behind the keys the page already has, when the keys after
// them go to another window: Ctrl+Alt+Shift with a key no keyboard has (the page reads it as
// the key "Unidentified" with those three held).
bool is_handover_mark(const GdkEvent* event);

// `page` is the window's web view, `menu_button` the title bar's; before the window is shown.
void keep_keyboard_on_page(GtkWidget* window, GtkWidget* page, GtkWidget* menu_button);

}  // namespace lurvik::desktop
