// The overlay over a host window that another thread owns, as Emacs's frames
// belong to its input thread while Lisp runs on the main one: configure must
// not wait for a host thread that stalls or waits for the caller, the
// module's own waits must answer what the host thread sends to the overlay,
// and a host destroyed while configure runs leaves an overlay without window.
//
// Times are only bounded generously (well above the module's 100 ms), and
// "answered during the wait" is checked by order, not by time: the host
// thread's send is looked at the moment the call returns, before this thread
// pumps any message.
#include <atomic>
#include <functional>
#include <string>

#include "module_host.h"
#include "overlay_fixture.h"
#include "wintest.h"

namespace {

const wchar_t *const host_class = L"BrixHostThreadTestHost";

// Requests posted to a host window; each sets the window's `busy` event when
// it begins.
enum : UINT {
    HOST_STALL = WM_APP + 1,     // wparam: ms to sleep without pumping
    HOST_WAIT_FOR = WM_APP + 2,  // lparam: an event to wait for (at most 10 s), without pumping
    HOST_SEND = WM_APP + 3,      // send WM_NCHITTEST to the overlay as soon as it is a child
};

// The state of one host window, reachable from its window procedure.
struct host_state {
    HANDLE busy = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> destroy_on_style{false};  // destroy itself in WM_STYLECHANGED
    std::atomic<int> answers{0};                // overlay answers HTTRANSPARENT to HOST_SEND
    std::atomic<int> sends{0};                  // HOST_SEND requests finished
    // When set, each answer also records the live render contexts at that
    // moment: whether the overlay's render thread still held its own.
    std::atomic<mpv_handle *> watch{nullptr};
    std::atomic<int64_t> contexts_at_answer{-1};
    ~host_state() { CloseHandle(busy); }
};

// Handles only the messages sent to this thread, for at most `ms`.
void serve_sent(DWORD ms) {
    MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

LRESULT CALLBACK host_proc(HWND hw, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto *cs = reinterpret_cast<CREATESTRUCTW *>(lp);
        SetWindowLongPtrW(hw, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto *st = reinterpret_cast<host_state *>(GetWindowLongPtrW(hw, GWLP_USERDATA));
    switch (msg) {
    case HOST_STALL:
        SetEvent(st->busy);
        Sleep(static_cast<DWORD>(wp));
        return 0;
    case HOST_WAIT_FOR:
        SetEvent(st->busy);
        WaitForSingleObject(reinterpret_cast<HANDLE>(lp), 10000);
        return 0;
    case HOST_SEND: {
        SetEvent(st->busy);
        HWND ov = nullptr;
        double end = now_ms() + 10000;
        while (!(ov = FindWindowExW(hw, nullptr, brix_win32_class_name, nullptr)) &&
               now_ms() < end)
            serve_sent(2);
        if (ov && SendMessageW(ov, WM_NCHITTEST, 0, 0) == HTTRANSPARENT) {
            if (mpv_handle *h = st->watch.load())
                st->contexts_at_answer.store(prop_i64(h, "standin-live-render-contexts"));
            st->answers++;
        }
        st->sends++;
        return 0;
    }
    case WM_STYLECHANGED:
        if (st && st->destroy_on_style.load()) {
            DestroyWindow(hw);
            return 0;
        }
        break;
    case WM_NCDESTROY:
        SetWindowLongPtrW(hw, GWLP_USERDATA, 0);
        break;
    default:
        break;
    }
    return DefWindowProcW(hw, msg, wp, lp);
}

HWND make_host(host_state *st, const wchar_t *title) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = host_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = host_class;
        RegisterClassExW(&wc);
        registered = true;
    }
    HWND hw = CreateWindowExW(0, host_class, title, WS_POPUP, 50, 50, 640, 480, nullptr, nullptr,
                              GetModuleHandleW(nullptr), st);
    if (hw) ShowWindow(hw, SW_SHOWNOACTIVATE);
    return hw;
}

// A host window made and pumped by a thread of its own.  The window is
// destroyed on that thread when the object goes; this thread pumps meanwhile,
// since destroying the host sends to an overlay still inside it.
struct host_thread {
    host_state state;
    HANDLE thread = nullptr;
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD thread_id = 0;
    HWND hwnd = nullptr;

    host_thread() {
        thread = CreateThread(nullptr, 0, run, this, 0, &thread_id);
        if (thread) WaitForSingleObject(started, 10000);
    }
    ~host_thread() {
        if (thread) {
            PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
            wait_until([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, 15000);
            CloseHandle(thread);
        }
        CloseHandle(started);
        pump_messages();
    }
    static DWORD WINAPI run(LPVOID arg) {
        auto *self = static_cast<host_thread *>(arg);
        self->hwnd = make_host(&self->state, L"brix host");
        SetEvent(self->started);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        if (IsWindow(self->hwnd)) DestroyWindow(self->hwnd);
        return 0;
    }
    // Posts a request and returns once the thread has begun it.
    bool begin(UINT msg, WPARAM wp = 0, LPARAM lp = 0) {
        return PostMessageW(hwnd, msg, wp, lp) &&
               WaitForSingleObject(state.busy, 10000) == WAIT_OBJECT_0;
    }
    // Waits until the thread answers messages again.
    bool answers() {
        DWORD_PTR r = 0;
        return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 15000, &r) != 0;
    }
};

// An initialised stand-in mpv handle and an overlay over the process's one
// host window; released in reverse order.
struct overlay {
    mpv_handle *mpv = nullptr;
    brix_mpv_gpu *gpu = nullptr;
    explicit overlay(std::initializer_list<std::pair<const char *, const char *>> options = {}) {
        if (!load_standin()) return;
        mpv = make_mpv(options);
        if (mpv) gpu = brix_mpv_gpu_create(mpv, &g_mpv);
    }
    ~overlay() {
        brix_mpv_gpu_destroy(gpu);
        if (mpv) g_mpv.mpv_terminate_destroy(mpv);
        pump_messages();
    }
    // Finds the host by its title and size, as a caller without a handle does.
    int place(double x, double y, double w, double h) {
        return brix_mpv_gpu_configure(gpu, nullptr, "brix host", 50, 50, 640, 480, false, x, y,
                                      w, h, true);
    }
};

// Records a failure when a call took a second or more: far beyond the 100 ms
// the module may wait for a host's thread, far below a stall's 3 s.
void check_brief(const char *file, int line, const std::string &what, double took_ms) {
    if (!(took_ms < 1000))
        wintest_fail(file, line, what + " took " + std::to_string(took_ms) + " ms");
}

bool clips_children(HWND hw) { return (GetWindowLongPtrW(hw, GWL_STYLE) & WS_CLIPCHILDREN) != 0; }

// Right after configure answered 0: the overlay is hidden from the render
// thread, and the record forgets its window (a host's thread has wine
// destroy the overlay window through a message this thread handles at its
// next wait, maybe only after configure returned).  The next frame is
// skipped and counted, not drawn.
void check_windowless(overlay &o) {
    CHECK_EQ(o.gpu->visible.load(), 0);
    CHECK(wait_until([&] { return brix_win32_of(o.gpu)->overlay == nullptr; }, 5000));
    CHECK_EQ(o.place(10, 10, 300, 200), 0);
    int64_t frames = brix_mpv_gpu_frame_count(o.gpu);
    REQUIRE(mpv_cmd(o.mpv, {"standin-update", "1"}) == 0);
    CHECK(wait_until([&] { return brix_mpv_gpu_frame_count(o.gpu) == frames + 1; }, 5000));
    CHECK_EQ(last_render(o.mpv, "w"), int64_t{-1});
}

}  // namespace

WINTEST(configure_waits_briefly_for_a_stalled_host_thread) {
    host_thread ht;
    REQUIRE(ht.hwnd);
    overlay o;
    REQUIRE(o.gpu);
    CHECK(GetParent(brix_win32_of(o.gpu)->overlay) == ht.hwnd);
    REQUIRE(!clips_children(ht.hwnd));
    REQUIRE(ht.begin(HOST_STALL, 3000));
    double start = now_ms();
    CHECK_EQ(o.place(10, 10, 300, 200), 1);
    double took = now_ms() - start;
    check_brief(__FILE__, __LINE__, "configure", took);
    CHECK(IsWindowVisible(brix_win32_of(o.gpu)->overlay));  // placed all the same
    CHECK(!clips_children(ht.hwnd));         // the style is left for later
    // Once the thread answers again, the next configure gives the style.
    REQUIRE(ht.answers());
    CHECK_EQ(o.place(10, 10, 300, 200), 1);
    CHECK(clips_children(ht.hwnd));
}

// Every call, while the threads of both the current host and the next one
// sleep: showing, moving, hiding and destroying a child make the system
// erase its parent, which must not wait for the parent's thread either.
WINTEST(no_call_waits_long_for_stalled_host_threads) {
    host_thread a, b;
    REQUIRE(a.hwnd && b.hwnd);
    REQUIRE(load_standin());
    mpv_handle *mpv = make_mpv();
    REQUIRE(mpv);
    brix_mpv_gpu *gpu = brix_mpv_gpu_create(mpv, &g_mpv);  // the GL's first start is slow
    REQUIRE(gpu);
    brix_mpv_gpu_destroy(gpu);
    gpu = nullptr;
    uint8_t px[16];
    auto place = [&](HWND host, double x, bool show) {
        return brix_mpv_gpu_configure(gpu, host, nullptr, 0, 0, 0, 0, false, x, 10, 120, 80,
                                      show);
    };
    struct step {
        const char *what;
        std::function<bool()> run;
    } steps[] = {
        {"create", [&] { return (gpu = brix_mpv_gpu_create(mpv, &g_mpv)) != nullptr; }},
        {"show", [&] { return place(a.hwnd, 10, true) == 1; }},
        {"move", [&] { return place(a.hwnd, 30, true) == 1; }},
        {"grab", [&] { return brix_mpv_gpu_grab_rgba(gpu, 2, 2, px); }},
        {"hide", [&] { return place(a.hwnd, 30, false) == 1; }},
        {"show", [&] { return place(a.hwnd, 30, true) == 1; }},
        {"move to the other host", [&] { return place(b.hwnd, 30, true) == 1; }},
        {"destroy", [&] {
             brix_mpv_gpu_destroy(gpu);
             gpu = nullptr;
             return true;
         }},
    };
    REQUIRE(a.begin(HOST_STALL, 3000));
    REQUIRE(b.begin(HOST_STALL, 3000));
    for (auto &st : steps) {
        double start = now_ms();
        bool ok = st.run();
        double took = now_ms() - start;
        if (!ok) wintest_fail(__FILE__, __LINE__, std::string(st.what) + " failed");
        check_brief(__FILE__, __LINE__, st.what, took);
        if (!gpu && std::string(st.what) != "destroy") break;
    }
    brix_mpv_gpu_destroy(gpu);
    g_mpv.mpv_terminate_destroy(mpv);
}

WINTEST(configure_waits_briefly_for_a_host_thread_that_waits_for_it) {
    host_thread ht;
    REQUIRE(ht.hwnd);
    overlay o;
    REQUIRE(o.gpu);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    REQUIRE(ht.begin(HOST_WAIT_FOR, 0, reinterpret_cast<LPARAM>(release)));
    double start = now_ms();
    int placed = o.place(10, 10, 300, 200);
    double took = now_ms() - start;
    SetEvent(release);  // what the host thread waited for
    CHECK_EQ(placed, 1);
    check_brief(__FILE__, __LINE__, "configure", took);
    CHECK(IsWindowVisible(brix_win32_of(o.gpu)->overlay));
    REQUIRE(ht.answers());
    CloseHandle(release);
}

WINTEST(create_grab_and_destroy_answer_the_host_thread_while_they_wait) {
    host_thread ht;
    REQUIRE(ht.hwnd);
    REQUIRE(load_standin());
    // Each call below waits on the render thread for a second or more (well
    // within its limit); the host thread sends to the overlay meanwhile and
    // must have its answer by the time the call returns.
    mpv_handle *mpv = make_mpv({{"standin-render-context-delay", "1500"}});
    REQUIRE(mpv);
    REQUIRE(ht.begin(HOST_SEND));
    brix_mpv_gpu *gpu = brix_mpv_gpu_create(mpv, &g_mpv);
    CHECK_EQ(ht.state.answers.load(), 1);
    REQUIRE(gpu);
    REQUIRE(wait_until([&] { return ht.state.sends.load() == 1; }, 15000));

    REQUIRE(mpv_cmd(mpv, {"standin-render-delay", "1000"}) == 0);
    uint8_t px[16];
    // Posted messages, this thread's own queue, stay where they are.
    const UINT posted = WM_APP + 9;
    REQUIRE(PostMessageW(brix_win32_of(gpu)->overlay, posted, 0, 0));
    REQUIRE(PostThreadMessageW(GetCurrentThreadId(), posted, 0, 0));
    REQUIRE(ht.begin(HOST_SEND));
    CHECK(brix_mpv_gpu_grab_rgba(gpu, 2, 2, px));
    CHECK_EQ(ht.state.answers.load(), 2);
    MSG m;
    CHECK(PeekMessageW(&m, brix_win32_of(gpu)->overlay, posted, posted, PM_REMOVE));
    CHECK(PeekMessageW(&m, reinterpret_cast<HWND>(-1), posted, posted, PM_REMOVE));
    REQUIRE(wait_until([&] { return ht.state.sends.load() == 2; }, 15000));

    // A drawing render call runs when destroy begins; the answer must come
    // while destroy waits for it, not when destroy takes the window down
    // afterwards (which also handles sent messages): the render thread then
    // still holds its render context.
    int64_t contexts = prop_i64(mpv, "standin-live-render-contexts");
    ht.state.watch.store(mpv);
    int64_t renders = prop_i64(mpv, "standin-render-calls");
    REQUIRE(brix_mpv_gpu_configure(gpu, ht.hwnd, nullptr, 0, 0, 0, 0, false, 0, 0, 100, 80,
                                   true) == 1);
    REQUIRE(wait_until([&] { return prop_i64(mpv, "standin-render-calls") > renders; }, 5000));
    REQUIRE(ht.begin(HOST_SEND));
    brix_mpv_gpu_destroy(gpu);
    CHECK_EQ(ht.state.answers.load(), 3);
    REQUIRE(wait_until([&] { return ht.state.sends.load() == 3; }, 15000));
    CHECK_EQ(ht.state.contexts_at_answer.load(), contexts);
    CHECK_EQ(prop_i64(mpv, "standin-live-render-contexts"), contexts - 1);
    g_mpv.mpv_terminate_destroy(mpv);
}

// The host's window procedure destroys it while configure writes its style:
// on the host's own thread (another one), and on this one.
WINTEST(a_host_destroyed_during_configure_leaves_an_overlay_without_window) {
    {
        host_thread ht;
        REQUIRE(ht.hwnd);
        overlay o;
        REQUIRE(o.gpu);
        ht.state.destroy_on_style.store(true);
        CHECK_EQ(o.place(10, 10, 300, 200), 0);
        CHECK(!IsWindow(ht.hwnd));
        check_windowless(o);
    }
    {
        struct own_host {
            host_state st;
            HWND hw = make_host(&st, L"brix host");
            ~own_host() {
                if (IsWindow(hw)) DestroyWindow(hw);
            }
        } host;
        REQUIRE(host.hw);
        pump_messages();
        overlay o;
        REQUIRE(o.gpu);
        host.st.destroy_on_style.store(true);
        CHECK_EQ(o.place(10, 10, 300, 200), 0);
        CHECK(!IsWindow(host.hw));
        check_windowless(o);
    }
}
