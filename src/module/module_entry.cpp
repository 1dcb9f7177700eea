// The module's entry point and its table of Lisp functions.
#include <emacs-module.h>

#include "brix_video_mpv.h"
#include "module/functions.h"

extern "C" {
// Emacs refuses to load a module that does not export this symbol; only its presence counts, never
// its value.
BRIX_EXPORT int plugin_is_GPL_compatible;
// Declared inside extern "C" so that the symbol keeps its plain C name, which is the name Emacs
// looks up in the module's shared library when it loads it; the matching definition below carries
// that linkage.
BRIX_EXPORT int emacs_module_init(struct emacs_runtime *runtime);
}

namespace {

// One Lisp function as the init loop needs it: the symbol name to bind, the argument count range
// that Emacs checks, the native function to call and its documentation. Each row becomes one
// function object bound to one symbol.
struct brix_function_row {
    // Interned as it stands, so it must be the exact Lisp symbol name; a second row with the same
    // name would replace the first row's binding, because the later defalias wins.
    const char *name;
    // Emacs checks the argument count against this bound and the next one before it calls fn, so
    // fn never sees fewer than min_arity arguments. For example, gpu-configure has 12 and 13, so a
    // call that omits WINDOW-ID reaches f_gpu_configure with nargs 12.
    ptrdiff_t min_arity;
    // The optional arguments are those from min_arity up to this count; a call with more arguments
    // than this fails in Emacs and never reaches fn.
    ptrdiff_t max_arity;
    // This matches the signature that make_function expects: the environment, the argument count,
    // the argument array and the data pointer that was given to make_function (always null here).
    // Being noexcept, an exception that escapes fn ends the process through std::terminate instead
    // of unwinding through Emacs's C frames.
    emacs_value (*fn)(emacs_env *, ptrdiff_t, emacs_value *, void *) noexcept;
    // What `describe-function' shows, ending in the "(fn ARGS)" line
    // that names the arguments.
    const char *doc;
};

// Registration order is part of the interface: rows are bound in this order.
constexpr brix_function_row brix_functions[] = {
    {"brix-video-mpv--native-available-p", 0, 1, f_available_p,
     "Return t when libmpv is loaded or can be loaded now, else nil.\n"
     "LIBRARY, a file name, is tried first when given; otherwise the usual search\n"
     "runs ($BRIX_VIDEO_MPV_LIBRARY, the module's own folder, the system).\n"
     "Once libmpv is loaded it stays loaded for the rest of the session.\n"
     "\n"
     "(fn &optional LIBRARY)"},
    {"brix-video-mpv--native-version", 0, 0, f_version,
     "Return the loaded libmpv's client API version as an integer.\n"
     "The major version is in the high 16 bits, the minor one in the low 16\n"
     "bits.  Return nil when no libmpv can be loaded.\n"
     "\n"
     "(fn)"},
    {"brix-video-mpv--native-create", 0, 1, f_create,
     "Return a new player that draws its frames into memory, or nil.\n"
     "OPTIONS is an alist of mpv options, (NAME . VALUE) strings, set after\n"
     "the module's own (for example ((\"ao\" . \"null\"))).  The player plays\n"
     "nothing until it gets a \"loadfile\" command.  Release it with\n"
     "`brix-video-mpv--native-destroy'; the garbage collector releases it too.\n"
     "\n"
     "(fn &optional OPTIONS)"},
    {"brix-video-mpv--native-gpu-available-p", 0, 0, f_gpu_available_p,
     "Return t when an overlay player can be made here, else nil.\n"
     "That needs libmpv and a window of this process that can host the overlay.\n"
     "\n"
     "(fn)"},
    {"brix-video-mpv--native-create-gpu", 0, 1, f_create_gpu,
     "Return a new player that draws into an overlay window, or nil.\n"
     "OPTIONS is an alist of mpv options as for `brix-video-mpv--native-create'.\n"
     "The overlay stays hidden until `brix-video-mpv--native-gpu-configure'\n"
     "places it.  Return nil where overlays are not available.  On X11, where\n"
     "OpenGL is only a software rasterizer, libmpv's software renderer draws\n"
     "the pictures instead, unless OPTIONS sets \"gpu-sw\" to \"yes\".\n"
     "\n"
     "(fn &optional OPTIONS)"},
    {"brix-video-mpv--native-gpu-configure", 12, 13, f_gpu_configure,
     "Place, size, show or hide PLAYER's overlay window; return t or nil.\n"
     "TITLE (a string or nil) and FRAME-LEFT, FRAME-TOP (the host window's outer\n"
     "position, screen pixels), FRAME-WIDTH, FRAME-HEIGHT (its inner size in the\n"
     "caller's units) and CHILD (non-nil for a child frame) help find the host\n"
     "window; WINDOW-ID (the frame's `window-id', an integer or a string)\n"
     "names it directly.  LEFT, TOP, WIDTH and HEIGHT give the video area\n"
     "within the host's inner area, in the same units as FRAME-WIDTH and\n"
     "FRAME-HEIGHT.  SHOW nil, or an area under one unit, hides the overlay.\n"
     "Return nil when no host window is found or PLAYER has no overlay.\n"
     "\n"
     "(fn PLAYER TITLE FRAME-LEFT FRAME-TOP FRAME-WIDTH FRAME-HEIGHT CHILD LEFT TOP WIDTH HEIGHT SHOW &optional WINDOW-ID)"},
    {"brix-video-mpv--native-gpu-redraw", 1, 1, f_gpu_redraw,
     "Ask PLAYER's overlay to draw its picture again.\n"
     "Return t, or nil when PLAYER has no live overlay.\n"
     "\n"
     "(fn PLAYER)"},
    {"brix-video-mpv--native-gpu-frame-count", 1, 1, f_gpu_frame_count,
     "Return the number of frames PLAYER's overlay has presented.\n"
     "Return 0 when PLAYER has no live overlay.\n"
     "\n"
     "(fn PLAYER)"},
    {"brix-video-mpv--native-gpu-snapshot-tiff-file", 4, 4, f_gpu_snapshot_tiff_file,
     "Write PLAYER's overlay picture to FILE as an RGB TIFF.\n"
     "The picture is WIDTH x HEIGHT pixels (each 1 to 4096).  Return t when\n"
     "the whole file was written, else nil.\n"
     "\n"
     "(fn PLAYER FILE WIDTH HEIGHT)"},
    {"brix-video-mpv--native-destroy", 1, 1, f_destroy,
     "Release everything PLAYER holds, at once, and return t.\n"
     "Playback stops, the frame ring's files are removed and the overlay\n"
     "closes.  Every later call with PLAYER answers its failure value.\n"
     "\n"
     "(fn PLAYER)"},
    {"brix-video-mpv--native-command", 2, 2, f_command,
     "Run an mpv command on PLAYER; WORDS is a list of 1 to 64 strings.\n"
     "For example (\"loadfile\" \"clip.mp4\") or (\"seek\" \"5\" \"relative\").\n"
     "Return 0 on success, else (CODE . MESSAGE) with CODE a negative\n"
     "libmpv error number.\n"
     "\n"
     "(fn PLAYER WORDS)"},
    {"brix-video-mpv--native-set-property", 3, 3, f_set_property,
     "Set PLAYER's mpv property NAME to VALUE.\n"
     "VALUE nil or t sets a flag, an integer or a float a number, and a\n"
     "string is parsed by mpv as an option value.  Return t on success,\n"
     "\\(CODE . MESSAGE) when mpv refuses, nil when PLAYER is not live.\n"
     "\n"
     "(fn PLAYER NAME VALUE)"},
    {"brix-video-mpv--native-get-property", 2, 3, f_get_property,
     "Return PLAYER's mpv property NAME, or nil when mpv cannot give it.\n"
     "TYPE is `string', `bool', `int', `float' or `node' (the default): a\n"
     "node becomes Lisp data (lists for arrays, alists for maps).\n"
     "\n"
     "(fn PLAYER NAME &optional TYPE)"},
    {"brix-video-mpv--native-poll-events", 1, 1, f_poll_events,
     "Return PLAYER's waiting mpv events, oldest first, without waiting.\n"
     "Each is a plist such as (:event file-loaded) or (:event end-file :reason\n"
     "eof :error nil); at most 128 are taken per call.  Return nil when there\n"
     "are none.\n"
     "\n"
     "(fn PLAYER)"},
    {"brix-video-mpv--native-frame-ready-p", 1, 1, f_frame_ready_p,
     "Return t when libmpv has a new frame for PLAYER, else nil.\n"
     "The news is taken: a second call answers nil until the next frame.\n"
     "Always nil while the frame ring runs.\n"
     "\n"
     "(fn PLAYER)"},
    {"brix-video-mpv--native-render-ppm", 3, 3, f_render_ppm,
     "Return PLAYER's current frame as a P6 PPM unibyte string.\n"
     "WIDTH and HEIGHT are 1 to 8192.  Return nil on failure or while the\n"
     "frame ring runs.\n"
     "\n"
     "(fn PLAYER WIDTH HEIGHT)"},
    {"brix-video-mpv--native-render-tiff", 3, 3, f_render_tiff,
     "Return PLAYER's current frame as an RGB TIFF unibyte string.\n"
     "WIDTH and HEIGHT are 1 to 8192.  Return nil on failure or while the\n"
     "frame ring runs.\n"
     "\n"
     "(fn PLAYER WIDTH HEIGHT)"},
    {"brix-video-mpv--native-render-tiff-file", 4, 4, f_render_tiff_file,
     "Write PLAYER's current frame to FILE as an RGB TIFF.\n"
     "WIDTH and HEIGHT are 1 to 8192.  Return t when the whole file was\n"
     "written, nil on failure or while the frame ring runs.\n"
     "\n"
     "(fn PLAYER FILE WIDTH HEIGHT)"},
    {"brix-video-mpv--native-async-start", 4, 5, f_async_start,
     "Start PLAYER's frame ring: a background writer of TIFF frames.\n"
     "Each new frame is drawn at WIDTH x HEIGHT (1 to 8192) into one of 12\n"
     "files named PREFIX-0.tif to PREFIX-11.tif, at most FPS (1 to 120) a\n"
     "second when given.  Take frames with `brix-video-mpv--native-async-take'.\n"
     "The ring runs until PLAYER is destroyed, which removes the files.\n"
     "Return t (also when it already runs), or nil.\n"
     "\n"
     "(fn PLAYER PREFIX WIDTH HEIGHT &optional FPS)"},
    {"brix-video-mpv--native-async-resize", 3, 3, f_async_resize,
     "Make PLAYER's frame ring draw at WIDTH x HEIGHT from now on.\n"
     "One frame at the new size follows even when the video is paused.\n"
     "Return t, or nil when the ring is not running or a size is outside\n"
     "1 to 8192.\n"
     "\n"
     "(fn PLAYER WIDTH HEIGHT)"},
    {"brix-video-mpv--native-async-take", 1, 1, f_async_take,
     "Return PLAYER's newest ring frame not yet taken, or nil.\n"
     "The answer is (SLOT FILE FRAMES): the slot 0 to 11, its file name and\n"
     "the number of frames written so far.  FILE stays intact until two\n"
     "later takes have named other files.\n"
     "\n"
     "(fn PLAYER)"},
    {"brix-video-mpv--native-render-canvas", 4, 4, f_render_canvas,
     "Return nil; kept for compatibility, it draws nothing.\n"
     "\n"
     "(fn PLAYER WIDTH HEIGHT CANVAS)"},
    {"brix-video-mpv--native-render-raw", 4, 4, f_render_raw,
     "Return PLAYER's current frame as raw bytes.\n"
     "Three bytes (red, green, blue) a pixel, rows top first; one gray byte\n"
     "a pixel when FORMAT is `gray'.  WIDTH and HEIGHT are 1 to 2048.\n"
     "Return nil on failure or while the frame ring runs.\n"
     "\n"
     "(fn PLAYER WIDTH HEIGHT FORMAT)"},
    {"brix-video-mpv--native-observe-property", 2, 3, f_observe_property,
     "Ask libmpv to report changes of PLAYER's mpv property NAME.\n"
     "`brix-video-mpv--native-poll-events' then gives them, the current value\n"
     "first, as (:event property-change :name NAME :data VALUE).  FORMAT is as\n"
     "for `brix-video-mpv--native-get-property' (`node' when absent) and VALUE\n"
     "is converted the same way (nil when unavailable); FORMAT nil or `none'\n"
     "reports changes without a value.  Return t, (CODE . MESSAGE) when mpv\n"
     "refuses, or nil when PLAYER is not live or the loaded libmpv cannot\n"
     "observe (read the property instead then).\n"
     "\n"
     "(fn PLAYER NAME &optional FORMAT)"},
    {"brix-video-mpv--native-notify", 2, 2, f_notify,
     "Make PLAYER write a byte to PIPE-PROCESS when it has news.\n"
     "News is events for `brix-video-mpv--native-poll-events' or a new frame\n"
     "for `brix-video-mpv--native-async-take'.  Bytes are coalesced: after\n"
     "one, the next comes only once one of those two functions has been\n"
     "called.  One byte follows at once.  PIPE-PROCESS is a process made by\n"
     "`make-pipe-process'; deleting it stops the bytes, as does nil or\n"
     "destroying PLAYER.  Return t, or nil when PLAYER is not live or the\n"
     "loaded libmpv has no wake-up callback (poll with timers then).\n"
     "\n"
     "(fn PLAYER PIPE-PROCESS)"},
    {"brix-video-mpv--native-trim-memory", 0, 0, f_trim_memory,
     "Give the process's free heap memory back to the system; return t.\n"
     "Memory freed by players that are gone (their threads' heaps, decoded\n"
     "frames) otherwise stays with the process.  Return nil where the C\n"
     "library cannot.  It walks the whole heap: call it rarely, for example\n"
     "after the last player went.\n"
     "\n"
     "(fn)"},
};

}  // namespace

// Runs once, when Emacs loads the module. It returns 1 when the runtime record is too short, 2
// when the environment lacks the Emacs 28 entries, and otherwise 0 after binding every row of
// brix_functions. Any nonzero value makes Emacs report a failed module init.
int emacs_module_init(struct emacs_runtime *runtime) {
    // Hosts older than Emacs 28 lack entries the module calls (for example
    // make_unibyte_string); calling them through a shorter record would
    // crash Emacs, so such hosts get a module init failure instead.
    if (runtime->size < static_cast<ptrdiff_t>(sizeof(struct emacs_runtime))) return 1;
    // This environment is valid only for the duration of this init call; it is used here only to
    // intern symbols, make the function objects and call defalias.
    emacs_env *env = runtime->get_environment(runtime);
    // This check is separate from the one on the runtime record because the environment record has
    // its own size. A host whose runtime record is large enough can still hand over an environment
    // shorter than emacs_env_28, and calling an entry beyond its end would read past the record.
    if (env->size < static_cast<ptrdiff_t>(sizeof(struct emacs_env_28))) return 2;

    // Interned once, before the loop, so every row reuses the same value instead of interning the
    // symbol again for each function.
    emacs_value defalias = env->intern(env, "defalias");
    // Rows are bound in array order, so with a duplicate name the later row wins. The loop makes
    // exactly as many Lisp functions as the table has rows.
    for (const brix_function_row &row : brix_functions) {
        // Each function object gets the row's arity range, its native function and its doc string,
        // whose closing "(fn ...)" line gives the argument names that describe-function shows. The
        // null data pointer is what every native function receives as its last argument.
        emacs_value fn = env->make_function(env, row.min_arity, row.max_arity, row.fn, row.doc, nullptr);
        // Interning creates the symbol when it does not exist yet, so binding works before any
        // Lisp code has mentioned the name.
        emacs_value sym = env->intern(env, row.name);
        // These are the two arguments of (defalias SYMBOL DEFINITION), in that order.
        emacs_value args[] = {sym, fn};
        // This amounts to evaluating (defalias 'NAME FN). It replaces any earlier definition of
        // the name, so loading the module a second time binds every name to the new function
        // object.
        env->funcall(env, defalias, 2, args);
    }
    // Zero tells Emacs the init succeeded, so module-load returns normally.
    return 0;
}
