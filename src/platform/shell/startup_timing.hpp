#pragma once
// Test builds only: with VESTRIEL_STARTUP_TIMING set in the environment, the stages of the
// start, up to the first page on screen, are written to standard error as
// "vestriel-timing STAGE SECONDS" lines, SECONDS on the CLOCK_MONOTONIC clock, so that a
// benchmark (bench/first_paint_bench.py) can set them against the moment it started the
// process. Otherwise nothing is watched and nothing is written.

#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace platform::shell {

#ifdef VESTRIEL_TEST_HOOKS
bool startup_timing_enabled() noexcept;
void mark_startup(std::string_view stage) noexcept;
// Marks the first call of the page and its answer (the configuration call at start).
void mark_first_command() noexcept;
void mark_first_answer() noexcept;
// The page's stages (its script, its loading screen and first page drawn) and the window's
// (mapped, painted, the load's progress, the first frame holding the first page).
void watch_startup_page(WebKitUserContentManager* content);
void watch_startup_window(GtkWidget* window, WebKitWebView* view);
#else
inline bool startup_timing_enabled() noexcept
{
    return false;
}
inline void mark_startup(std::string_view) noexcept { }
inline void mark_first_command() noexcept { }
inline void mark_first_answer() noexcept { }
#endif

}
