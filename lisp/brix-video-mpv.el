;;; brix-video-mpv.el --- Watch videos in buffers through libmpv  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The brix-video-mpv developers

;; Author: The brix-video-mpv developers
;; Version: 0.1.0
;; Package-Requires: ((emacs "28.1"))
;; Keywords: multimedia

;; This program is free software; you can redistribute it and/or modify
;; it under the terms of the GNU General Public License as published by
;; the Free Software Foundation, either version 3 of the License, or
;; (at your option) any later version.

;; This program is distributed in the hope that it will be useful,
;; but WITHOUT ANY WARRANTY; without even the implied warranty of
;; MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the
;; GNU General Public License for more details.

;; You should have received a copy of the GNU General Public License
;; along with this program.  If not, see <https://www.gnu.org/licenses/>.

;;; Commentary:

;; `M-x brix-video-mpv-play' plays a video file (or, with a prefix
;; argument, a URL or any other source libmpv opens) in a buffer of its
;; own, through the native module brix-video-mpv.so.  In that buffer:
;;
;;   SPC            pause / resume
;;   <left> <right> seek 5 s back / forward
;;   <down> <up>    seek 60 s back / forward
;;   [ ]            slower / faster;  DEL  normal speed
;;   , .            one frame back / forward
;;   9 0            volume down / up;  m  mute
;;   s              save the current frame;  i  what plays
;;   o              open another source here;  g  play the source again
;;   q              quit (the player and the buffer go)
;;
;; Pictures reach the buffer in one of two ways.  On every graphical
;; Emacs, the module's background worker writes frames sized to the
;; window into a ring of TIFF files, and a timer shows the newest one as
;; an image.  Where the module can host a GPU overlay (see
;; `brix-video-mpv-display'), libmpv draws straight into a window laid
;; over the buffer's window.
;;
;; The module is looked for beside this file and then in the build
;; folder of a source checkout; `brix-video-mpv-module-file' names it
;; explicitly.  `M-x brix-video-mpv-build-module' builds it from a
;; source checkout.  libmpv itself is Debian's package libmpv2.

;;; Code:

(require 'cl-lib)

(declare-function brix-video-mpv--native-available-p "ext:brix-video-mpv" (&optional library))
(declare-function brix-video-mpv--native-create "ext:brix-video-mpv" (&optional options))
(declare-function brix-video-mpv--native-create-gpu "ext:brix-video-mpv" (&optional options))
(declare-function brix-video-mpv--native-gpu-available-p "ext:brix-video-mpv" ())
(declare-function brix-video-mpv--native-gpu-configure "ext:brix-video-mpv"
                  (player title frame-left frame-top frame-width frame-height child
                          left top width height show &optional window-id))
(declare-function brix-video-mpv--native-gpu-snapshot-tiff-file "ext:brix-video-mpv"
                  (player file width height))
(declare-function brix-video-mpv--native-destroy "ext:brix-video-mpv" (player))
(declare-function brix-video-mpv--native-command "ext:brix-video-mpv" (player words))
(declare-function brix-video-mpv--native-set-property "ext:brix-video-mpv" (player name value))
(declare-function brix-video-mpv--native-get-property "ext:brix-video-mpv" (player name &optional type))
(declare-function brix-video-mpv--native-poll-events "ext:brix-video-mpv" (player))
(declare-function brix-video-mpv--native-async-start "ext:brix-video-mpv"
                  (player prefix width height &optional fps))
(declare-function brix-video-mpv--native-async-resize "ext:brix-video-mpv" (player width height))
(declare-function brix-video-mpv--native-async-take "ext:brix-video-mpv" (player))
(declare-function brix-video-mpv--native-observe-property "ext:brix-video-mpv"
                  (player name &optional format))
(declare-function brix-video-mpv--native-notify "ext:brix-video-mpv" (player pipe-process))
(declare-function brix-video-mpv--player-or-error "brix-video-mpv-controls" ())
(declare-function brix-video-mpv--track-summary "brix-video-mpv-controls" (track-list))
(declare-function brix-video-mpv-playlist-items "brix-video-mpv-playlist" (source &optional recursive))
(declare-function brix-video-mpv-resume-start "brix-video-mpv-resume" (source start))
(declare-function brix-video-mpv--log-options "brix-video-mpv-log" ())
(declare-function brix-video-mpv--log-close "brix-video-mpv-log" ())

;;;; Options

(defgroup brix-video-mpv nil
  "Watch videos in Emacs buffers through libmpv."
  :group 'multimedia
  :prefix "brix-video-mpv-")

(defcustom brix-video-mpv-module-file nil
  "The module file brix-video-mpv.so, or nil to look for it.
When nil, the module is looked for beside this package's file, then in
the build folder of a source checkout (../build/ from the package's
folder)."
  :type '(choice (const :tag "Look for it" nil) file))

(defcustom brix-video-mpv-display 'auto
  "How a new player shows its pictures.
`auto': in an overlay window where the module can host one, else as
software frames.  `software': as images in the buffer, on every
graphical Emacs.  `overlay': in an overlay window drawn by the GPU; where
none can be hosted, playing signals an error.  On X11 where OpenGL is
only a software rasterizer (no GPU), the overlay's pictures are drawn by
libmpv's software renderer, which costs less CPU there; the mpv option
\"gpu-sw\" set to \"yes\" in `brix-video-mpv-mpv-options' asks for
OpenGL anyway.  A change applies to new players and, in a player buffer,
to the next source opened there with \\<brix-video-mpv-mode-map>\\[brix-video-mpv-open]."
  :type '(choice (const :tag "Overlay where available" auto)
                 (const :tag "Software frames" software)
                 (const :tag "GPU overlay" overlay)))

(defcustom brix-video-mpv-max-fps 60
  "Most software frames shown per second (1 to 120).
A source with a higher frame rate has frames dropped."
  :type 'integer)

(defcustom brix-video-mpv-mpv-options nil
  "Extra mpv options given to every new player, as (NAME . VALUE) pairs.
For example ((\"hwdec\" . \"no\") (\"volume\" . \"50\")).  Values that
are not strings are written as `format' writes them."
  :type '(alist :key-type string :value-type string))

(defcustom brix-video-mpv-seek-step 5
  "Seconds that \\<brix-video-mpv-mode-map>\\[brix-video-mpv-seek-forward] \
and \\[brix-video-mpv-seek-backward] move."
  :type 'number)

(defcustom brix-video-mpv-long-seek-step 60
  "Seconds that \\<brix-video-mpv-mode-map>\\[brix-video-mpv-seek-forward-long] \
and \\[brix-video-mpv-seek-backward-long] move."
  :type 'number)

(defcustom brix-video-mpv-seek-precision 'exact
  "How the arrow keys and the wheel seek: `exact' or `keyframes'.
`exact' lands on the very time asked for: libmpv decodes from the key
frame before it, which takes the longer the farther that is (on 1080p
H.264 with key frames 10 s apart, measured on a shared 2-core machine:
0.3-0.5 s at 5 s past one, about 1.1 s at 9.6 s).  `keyframes' lands on
a key frame at once (0.04 s there), but on such files a 5 s step can
move 10 s, or not at all."
  :type '(choice (const :tag "Exactly" exact) (const :tag "To key frames" keyframes)))

(defcustom brix-video-mpv-speed-step 1.1
  "Factor by which \\<brix-video-mpv-mode-map>\\[brix-video-mpv-faster] \
multiplies the speed (\\[brix-video-mpv-slower] divides by it)."
  :type 'number)

(defcustom brix-video-mpv-volume-step 5
  "Volume points that \\<brix-video-mpv-mode-map>\\[brix-video-mpv-volume-up] \
and \\[brix-video-mpv-volume-down] add and take away."
  :type 'number)

(defcustom brix-video-mpv-save-directory nil
  "Folder for saved frames of videos whose own folder one cannot write.
Frames of a local video are saved beside it when its folder is
writable; those of URLs, and of videos in read-only folders, here.  nil
means the buffer's `default-directory'."
  :type '(choice (const :tag "The buffer's folder" nil) directory))

(defcustom brix-video-mpv-save-subtitles t
  "Non-nil: saved frames show the subtitles as they are on screen.
nil saves the bare video."
  :type 'boolean)

(defcustom brix-video-mpv-replaced-frames-limit 0
  "Bytes of replaced frames that may wait in the image cache.
Replaced frames leave the cache together once their pixels reach this
many bytes (and whenever playback stops); 0, the default, drops each
frame as soon as the next one shows.  Either way a frame leaves only once
a redisplay has drawn its successor in every visible window, and not
while a hidden frame may still show it.  Dropping an image makes Emacs redraw
the whole frame, so a limit means fewer such redraws, but frames held
back made full-size 1080p video several times costlier in measurements."
  :type 'integer)

(defcustom brix-video-mpv-status-interval 0.25
  "Seconds between updates of the mode line's position and state."
  :type 'number)

(defcustom brix-video-mpv-mode-line-format
  '("%e" mode-line-front-space mode-line-buffer-identification "   "
    mode-line-modes mode-line-misc-info mode-line-end-spaces)
  "The mode line of player buffers, or nil for the default `mode-line-format'.
The player's state shows in `mode-line-modes'.  Each software frame
redraws the whole Emacs frame, mode line included, so the default
leaves out parts that mean nothing for a video (coding system,
modified and remote flags), whose redrawing made most of the garbage
collected while playing."
  :type '(choice (const :tag "The default mode line" nil) sexp))

(defcustom brix-video-mpv-check-interval 0.25
  "Seconds between checks of an overlay's place while it is shown."
  :type 'number)

(defcustom brix-video-mpv-build-command "make module"
  "Shell command that builds the module, run at the top of a source checkout."
  :type 'string)

(defface brix-video-mpv-background
  '((t :background "black" :foreground "gray70"))
  "Face of a player buffer's body around the picture.")

(define-error 'brix-video-mpv-error "Video player error")

;;;; Hooks and followed properties: what other code builds on

(defvar brix-video-mpv-event-functions nil
  "Functions called with each event of a player.
Each is called with the player's buffer current and one argument, the
event's property list as `brix-video-mpv--native-poll-events' gives it,
such as (:event end-file :reason eof), and for a change of a followed
property (see `brix-video-mpv-followed-properties')
\=(:event property-change :name NAME :data VALUE).  A function that
signals is reported and does not stop the player or the other
functions.")

(defvar brix-video-mpv-state-change-functions nil
  "Functions called when a player's state changes.
Each is called with the player's buffer current and two arguments, the
old and the new state, among `idle', `loading', `playing', `paused',
`finished', `failed' and `closed'.  A function that signals is reported
and does not stop the player or the other functions.")

(defvar brix-video-mpv-followed-properties
  '(("pause" . bool) ("time-pos" . float) ("duration" . float) ("speed" . float)
    ("volume" . float) ("mute" . bool) ("eof-reached" . bool) ("path" . string)
    ("media-title" . string) ("chapter" . int) ("chapter-list" . node)
    ("track-list" . node) ("sid" . node) ("aid" . node) ("vid" . node)
    ("sub-visibility" . bool) ("sub-delay" . float) ("ab-loop-a" . node)
    ("ab-loop-b" . node) ("loop-file" . node) ("loop-playlist" . node)
    ("playlist" . node) ("playlist-pos" . int) ("current-ao" . string)
    ("paused-for-cache" . bool) ("cache-buffering-state" . int) ("seeking" . bool)
    ("metadata" . node) ("demuxer-via-network" . bool) ("idle-active" . bool)
    ("dwidth" . int) ("dheight" . int) ("container-fps" . float))
  "The mpv properties every player follows, as (NAME . FORMAT) pairs.
FORMAT is `node', `string', `bool', `int' or `float', as for
`brix-video-mpv-property'.  Their last values are at hand with
`brix-video-mpv-value', and each change runs
`brix-video-mpv-event-functions'.  A package that needs another adds
it here before the players it cares about start.")

(defvar brix-video-mpv-mode-line-segments nil
  "Functions that add to a player buffer's mode line.
Each is called with no argument in the player's buffer and returns a
string or nil; the strings follow the state, position, speed and volume,
shown as they are (a % in them is no mode line construct).")

(defun brix-video-mpv--run-hook (hook &rest args)
  "Call each function of HOOK with ARGS, reporting any that signals."
  (run-hook-wrapped
   hook
   (lambda (fn)
     (condition-case err
         (apply fn args)
       (error (message "brix-video-mpv: %s in %s: %s"
                       hook fn (error-message-string err))))
     nil)))

;;;; Finding and loading the module

(defconst brix-video-mpv--directory
  (file-name-directory (or load-file-name buffer-file-name default-directory))
  "The folder this package was loaded from.")

(defun brix-video-mpv--module-name ()
  "The module's file name on this system."
  (concat "brix-video-mpv" (or module-file-suffix ".so")))

(defun brix-video-mpv--module-candidates ()
  "The files the module is looked for in, in order."
  (if brix-video-mpv-module-file
      (list (expand-file-name brix-video-mpv-module-file))
    (list (expand-file-name (brix-video-mpv--module-name) brix-video-mpv--directory)
          (expand-file-name (concat "../build/" (brix-video-mpv--module-name))
                            brix-video-mpv--directory))))

(defun brix-video-mpv--source-root ()
  "The top of the source checkout this package lies in, or nil."
  (let ((root (file-name-as-directory (expand-file-name ".." brix-video-mpv--directory))))
    (and (file-exists-p (expand-file-name "CMakeLists.txt" root))
         (file-exists-p (expand-file-name "src/module/module_entry.cpp" root))
         root)))

;;;###autoload
(defun brix-video-mpv-build-module ()
  "Build the module from the source checkout, in a compilation buffer.
Runs `brix-video-mpv-build-command' at the top of the checkout."
  (interactive)
  (let ((root (brix-video-mpv--source-root)))
    (unless root
      (user-error "No source checkout around %s to build the module in"
                  brix-video-mpv--directory))
    (let ((default-directory root))
      (with-current-buffer (compile brix-video-mpv-build-command)
        (add-hook 'compilation-finish-functions #'brix-video-mpv--build-finished nil t)))))

(defun brix-video-mpv--build-finished (_buffer status)
  "Say how the module's build ended; STATUS is its description."
  (if (string-prefix-p "finished" status)
      (message "The brix-video-mpv module is built: M-x brix-video-mpv-play")
    (message "Building the brix-video-mpv module failed: %s"
             (replace-regexp-in-string "\n+\\'" "" status))))

(defun brix-video-mpv--module-loaded-p ()
  "Non-nil when the module's functions are defined."
  (fboundp 'brix-video-mpv--native-create))

(defun brix-video-mpv--ensure-module (&optional offer-build)
  "Load the module and check libmpv, or signal a `user-error' with the reason.
With OFFER-BUILD non-nil, offer to build a missing module."
  (unless (brix-video-mpv--module-loaded-p)
    (unless (and (fboundp 'module-load) module-file-suffix)
      (user-error "This Emacs has no dynamic module support (it was built without --with-modules)"))
    (let ((file (cl-find-if #'file-exists-p (brix-video-mpv--module-candidates))))
      (unless file
        (if (and offer-build (brix-video-mpv--source-root)
                 (y-or-n-p "The brix-video-mpv module is not built yet.  Build it now? "))
            (progn
              (brix-video-mpv-build-module)
              (user-error "Building the module; play again once the build has finished"))
          (user-error "The brix-video-mpv module is missing (looked for %s); %s"
                      (mapconcat #'abbreviate-file-name (brix-video-mpv--module-candidates) ", ")
                      (if (brix-video-mpv--source-root)
                          "build it with M-x brix-video-mpv-build-module"
                        "set `brix-video-mpv-module-file'"))))
      (module-load file)))
  (unless (brix-video-mpv--native-available-p)
    (user-error "No libmpv found: install it (on Debian: apt install libmpv2), \
or name its file in $BRIX_VIDEO_MPV_LIBRARY")))

(defun brix-video-mpv--check-frame (&optional frame)
  "Signal a `user-error' unless FRAME (default the selected one) can show videos.
In batch mode players run without pictures, for scripts and tests."
  (unless (or noninteractive (display-images-p frame))
    (user-error "Videos play in graphical frames only; this one is a text terminal")))

;;;; Pure parts: sizes, commands, states, the mode line

(defun brix-video-mpv--fit (video body)
  "The size of VIDEO fitted into BODY with its aspect ratio kept.
VIDEO and BODY are (WIDTH . HEIGHT) in pixels; VIDEO nil stands for a
16:9 picture.  The answer is (WIDTH . HEIGHT), each from 1 to 8192 and
no larger than BODY."
  (let* ((vw (float (or (car video) 16))) (vh (float (or (cdr video) 9)))
         (bw (max 1 (car body))) (bh (max 1 (cdr body)))
         (scale (min (/ bw vw) (/ bh vh) (/ 8192 vw) (/ 8192 vh))))
    (cons (max 1 (min bw 8192 (round (* vw scale))))
          (max 1 (min bh 8192 (round (* vh scale)))))))

(defun brix-video-mpv--margins (picture body)
  "The image margins (X . Y) that centre PICTURE in BODY, both (WIDTH . HEIGHT)."
  (cons (max 0 (/ (- (car body) (car picture)) 2))
        (max 0 (/ (- (cdr body) (cdr picture)) 2))))

(defun brix-video-mpv--frame-image (file serial margins)
  "The image descriptor showing ring FILE as frame number SERIAL with MARGINS.
Emacs caches images by their descriptor and the ring reuses its file names, so
SERIAL makes each frame's descriptor unique."
  (list 'image :type 'tiff :file file :scale 1 :margin margins
        :brix-video-mpv-frame serial))

(defun brix-video-mpv--number (n)
  "N as a string in the form mpv expects for numbers."
  (if (integerp n) (number-to-string n) (format "%.6g" n)))

(defun brix-video-mpv--true-p (value)
  "Non-nil when the mpv VALUE stands for \"yes\" (a flag, or a choice that is set).
Flags come as t or nil; choices such as \"loop-file\" as \"no\", a
number or another word."
  (not (or (null value) (member value '("no" "false" 0)))))

(defun brix-video-mpv--seek-flags ()
  "The mpv seek flags of relative seeks, from `brix-video-mpv-seek-precision'."
  (if (eq brix-video-mpv-seek-precision 'keyframes) "relative+keyframes" "relative+exact"))

(defun brix-video-mpv--action-words (action &optional n fps)
  "The mpv command, a list of strings, that carries out ACTION N times.
ACTION is one of `pause', `seek-forward', `seek-backward',
`seek-forward-long', `seek-backward-long', `seek-forward-exact',
`seek-backward-exact', `faster', `slower', `normal-speed', `frame-step',
`frame-back', `volume-up', `volume-down', `mute' and `restart'.  N
\(default 1) multiplies seeks and volume steps and raises the speed
step to its power; the other actions ignore it, except `frame-back',
which for N above 1 is an exact seek by N frames of FPS (default 25)."
  (let* ((n (or n 1))
         (num #'brix-video-mpv--number)
         (seek (lambda (seconds flags) (list "seek" (funcall num seconds) flags))))
    (pcase action
      ('pause '("cycle" "pause"))
      ('seek-forward (funcall seek (* n brix-video-mpv-seek-step) (brix-video-mpv--seek-flags)))
      ('seek-backward (funcall seek (* n (- brix-video-mpv-seek-step)) (brix-video-mpv--seek-flags)))
      ('seek-forward-long (funcall seek (* n brix-video-mpv-long-seek-step)
                                   (brix-video-mpv--seek-flags)))
      ('seek-backward-long (funcall seek (* n (- brix-video-mpv-long-seek-step))
                                    (brix-video-mpv--seek-flags)))
      ('seek-forward-exact (funcall seek n "relative+exact"))
      ('seek-backward-exact (funcall seek (- n) "relative+exact"))
      ('faster (list "multiply" "speed" (funcall num (expt (float brix-video-mpv-speed-step) n))))
      ('slower (list "multiply" "speed" (funcall num (expt (/ 1.0 brix-video-mpv-speed-step) n))))
      ('normal-speed '("set" "speed" "1"))
      ('frame-step '("frame-step"))
      ('frame-back (if (> n 1)
                       (funcall seek (- (/ (float n) (or fps 25))) "relative+exact")
                     '("frame-back-step")))
      ('volume-up (list "add" "volume" (funcall num (* n brix-video-mpv-volume-step))))
      ('volume-down (list "add" "volume" (funcall num (* n (- brix-video-mpv-volume-step)))))
      ('mute '("cycle" "mute"))
      ('restart '("seek" "0" "absolute"))
      (_ (error "Unknown video action %S" action)))))

(defun brix-video-mpv--next-state (state event)
  "The player state that follows STATE when EVENT comes.
EVENT is a plist from the module.
States: `idle' (nothing loaded), `loading', `playing', `paused',
`finished', `failed' and `closed'."
  (pcase (plist-get event :event)
    ('start-file 'loading)
    ('file-loaded (if (eq state 'loading) 'playing state))
    ('end-file (pcase (plist-get event :reason)
                 ('eof 'finished)
                 ('error 'failed)
                 (_ (if (memq state '(failed finished)) state 'idle))))
    ('shutdown 'closed)
    (_ state)))

(defun brix-video-mpv--settled-state (state pause eof)
  "STATE corrected by the player's PAUSE and EOF (end reached) flags.
Only a loaded file's states change: a file at its end is `finished', a
paused one `paused', else `playing'."
  (if (memq state '(playing paused finished))
      (cond (eof 'finished) (pause 'paused) (t 'playing))
    state))

(defun brix-video-mpv-format-time (seconds &optional millis)
  "SECONDS as text: M:SS, or H:MM:SS from one hour on; \"-\" when unknown.
With MILLIS non-nil, always HH:MM:SS.mmm, as in 01:02:03.250."
  (cond ((not (numberp seconds)) "-")
        (millis
         (let* ((ms (max 0 (round (* 1000 seconds))))
                (s (/ ms 1000)))
           (format "%02d:%02d:%02d.%03d" (/ s 3600) (% (/ s 60) 60) (% s 60) (% ms 1000))))
        (t
         (let* ((s (max 0 (floor seconds))) (h (/ s 3600)) (m (% (/ s 60) 60)) (sec (% s 60)))
           (if (> h 0) (format "%d:%02d:%02d" h m sec) (format "%d:%02d" (/ s 60) sec))))))

(defun brix-video-mpv-parse-time (string)
  "The seconds that STRING names, or nil when it names no time.
STRING is [[H:]M:]S with optional fractions of a second, as in
\"1:02:03\", \"02:03.5\" or \"75\"; minutes and seconds after a
colon are below 60."
  (when (and (stringp string)
             (string-match "\\`[ \t]*\\(?:\\([0-9]+\\):\\)??\\(?:\\([0-9]+\\):\\)?\\([0-9]+\\(?:\\.[0-9]*\\)?\\)[ \t]*\\'"
                           string))
    (let* ((h (match-string 1 string))
           (m (match-string 2 string))
           (sec (string-to-number (match-string 3 string)))
           (min (and m (string-to-number m))))
      (unless (or (and m (>= sec 60)) (and h min (>= min 60)))
        (+ (* 3600 (if h (string-to-number h) 0)) (* 60 (or min 0)) sec)))))

(defconst brix-video-mpv--scheme-regexp "\\`\\([a-zA-Z][a-zA-Z0-9+.-]*\\):"
  "Matches the scheme of a URL (or of any libmpv source with a prefix).")

(defun brix-video-mpv--url-p (source)
  "Return non-nil when SOURCE is a URL or libmpv source, not a file name."
  (and (string-match-p brix-video-mpv--scheme-regexp source)
       (not (and (memq system-type '(windows-nt ms-dos))
                 (string-match-p "\\`[a-zA-Z]:[/\\\\]" source)))))

(defun brix-video-mpv--short-name (source)
  "SOURCE's file name without directory, or SOURCE itself for a URL."
  (if (brix-video-mpv--url-p source)
      source
    (file-name-nondirectory source)))

(declare-function url-unhex-string "url-util" (str &optional allow-newlines))

(defun brix-video-mpv--file-url-name (path)
  "The file name that PATH, the percent-encoded path of a file: URL, names.
Its bytes are UTF-8.  Return nil for a name no file has (with a NUL or
a newline)."
  (require 'url-util)
  (let ((file (decode-coding-string (url-unhex-string path) 'utf-8)))
    (and (not (string-match-p "[\0\n]" file)) file)))

(defun brix-video-mpv-frame-file-name (source seconds &optional extension)
  "The file name, without folder, of a frame saved from SOURCE at SECONDS.
It is SOURCE's base name and the time, as in NAME-01-02-03.250.png;
EXTENSION, default \"png\", names the format."
  (let ((base (if (and source (not (brix-video-mpv--url-p source)))
                  (file-name-base source)
                (let ((name (and source (file-name-base
                                         (car (split-string source "[?#]"))))))
                  (if (and name (string-match-p "\\`[[:alnum:]._-]+\\'" name)) name "video")))))
    (format "%s-%s.%s" (if (equal base "") "video" base)
            (replace-regexp-in-string ":" "-" (brix-video-mpv-format-time (or seconds 0) t))
            (or extension "png"))))

(defun brix-video-mpv--status-text (state position duration speed volume mute)
  "The mode line's text for STATE, POSITION, DURATION, SPEED, VOLUME and MUTE."
  (concat " " (symbol-name state)
          (if (memq state '(playing paused finished stalled buffering))
              (concat " " (brix-video-mpv-format-time position)
                      "/" (brix-video-mpv-format-time duration)
                      (if (numberp speed) (format " ×%.2f" speed) "")
                      (cond (mute " muted")
                            ((numberp volume) (format " vol %d" (round volume)))
                            (t "")))
            "")))

(defun brix-video-mpv--poll-interval (kind state shown waking fps)
  "The interval of a player's timer in seconds, or nil for no timer.
KIND is `software' or `overlay', STATE the player state, SHOWN t when
the buffer is seen in a window, `iconified' when its windows are on
frames that are not visible, else nil; WAKING non-nil shortly after a
command, FPS the source's frame rate or nil.  Software players look for
frames at twice the rate they show them, so that none waits long.  No
hook tells when a frame becomes visible again, so a slow check runs
while the buffer's windows are on frames that are not."
  (cond ((eq shown 'iconified) 1.0)
        ((not shown) nil)
        ((eq kind 'overlay) brix-video-mpv-check-interval)
        ((or waking (memq state '(loading playing)))
         (/ 1.0 (* 2 (max 1 (min 120 brix-video-mpv-max-fps (or fps 30))))))
        (t nil)))

;;;; Player buffers

(defvar brix-video-mpv--buffers nil
  "Live buffers that hold a player.")

(defvar brix-video-mpv--redisplays 0
  "Redisplays begun while pictures were waiting to leave the image cache.")

(defvar brix-video-mpv--doomed nil
  "Pictures waiting to leave the image cache, newest first.
Each is (IMAGE . COUNT), COUNT being `brix-video-mpv--redisplays' when
IMAGE stopped being shown.")

(defvar brix-video-mpv--frame-watch nil
  "What the flushes know of each frame: (FRAME VISIBLE SEEN BACK PINS) lists.
VISIBLE is non-nil when FRAME was visible at the last look; SEEN is
`brix-video-mpv--redisplays' when it was last found visible; PINS are
the pictures it may still hold since it was found not visible; BACK,
once it is visible again, the count when that was found.")

(defvar brix-video-mpv--reaper nil
  "Timer that flushes waiting pictures while no player's timer does.")

(defvar brix-video-mpv--trim-due nil
  "Non-nil when pictures left the cache since memory was last given back.")

(defvar-local brix-video-mpv-player nil
  "The module's player of this buffer, for `brix-video-mpv--native-' functions.
It is destroyed with the buffer.")

(defvar-local brix-video-mpv-frames-shown 0
  "Number of frames this buffer has shown.")

(defvar-local brix-video-mpv--frames-taken 0 "Number of frames taken from the ring.")
(defvar-local brix-video-mpv--source nil "What this buffer plays.")
(defvar-local brix-video-mpv--kind nil "`software' or `overlay'.")
(defvar-local brix-video-mpv--ring-dir nil "The folder of the frame ring.")
(defvar-local brix-video-mpv--timer nil "The player's timer, or nil.")
(defvar-local brix-video-mpv--timer-interval nil "The timer's interval.")
(defvar-local brix-video-mpv--state 'idle "The player state, see `brix-video-mpv--next-state'.")
(defvar-local brix-video-mpv--error nil "Why the last source failed, or nil.")
(defvar-local brix-video-mpv--video-size nil "The video's (WIDTH . HEIGHT), or nil.")
(defvar-local brix-video-mpv--fps nil "The source's frame rate, or nil.")
(defvar-local brix-video-mpv--body-size nil "The window body's (WIDTH . HEIGHT) last fitted.")
(defvar-local brix-video-mpv--frame-size nil "The ring's frame (WIDTH . HEIGHT).")
(defvar-local brix-video-mpv--parked nil "Non-nil while the ring draws for no window.")
(defvar-local brix-video-mpv--margins '(0 . 0) "Margins centring the picture.")
(defvar-local brix-video-mpv--image nil "The image descriptor shown, or nil.")
(defvar-local brix-video-mpv--replaced nil "Replaced image descriptors still in the cache.")
(defvar-local brix-video-mpv--replaced-bytes 0 "Their pixels' size in bytes.")
(defvar-local brix-video-mpv--frame-file nil "The ring file shown, or nil.")
(defvar-local brix-video-mpv--window-pictures nil
  "Overlays showing the picture with other margins: (WINDOW . OVERLAY) pairs.")
(defvar-local brix-video-mpv--picture nil "The overlay of the buffer that holds the picture.")
(defvar-local brix-video-mpv--status-time 0 "When the mode line was last updated.")
(defvar-local brix-video-mpv--wake-until 0 "Until when the timer runs whatever the state.")
(defvar-local brix-video-mpv--placement nil "The overlay placement last sent.")
(defvar-local brix-video-mpv--elsewhere nil
  "Overlays that say, in the windows without the picture, where it plays.")
(defvar-local brix-video-mpv--display-setting nil
  "The value of `brix-video-mpv-display' the player was made with.")
(defvar-local brix-video-mpv--values nil
  "The followed properties' last values: a hash table from names, or nil.")
(defvar-local brix-video-mpv--polls 0 "Mode line updates that read properties.")
(defvar-local brix-video-mpv--wakeup nil
  "The pipe process through which the player wakes Lisp, or nil.
While there is one, events and frames are taken when the player says it
has some, and a timer runs only for the position on the mode line.")
(defvar brix-video-mpv--use-feed t
  "Non-nil when new players observe properties and wake Lisp.
Nil feeds them by timers only, as a libmpv without both would (for
comparisons).")
(defvar-local brix-video-mpv--polled t
  "Followed properties read at the mode line's rate, or t for all of them.
t when the module cannot observe properties.")
(defvar-local brix-video-mpv--loadfile-index nil
  "Non-nil when this player's `loadfile' takes an index before its options.")

(defun brix-video-mpv--set-state (state)
  "Make STATE the current buffer's player state, telling the hooks."
  (let ((old brix-video-mpv--state))
    (setq brix-video-mpv--state state)
    (unless (eq old state)
      (setq brix-video-mpv--status-time 0)
      (brix-video-mpv--run-hook 'brix-video-mpv-state-change-functions old state))))

(defconst brix-video-mpv--unknown (make-symbol "unknown")
  "What a followed property has before its first value, nil included.")

(defun brix-video-mpv--set-value (name value)
  "Record VALUE as the followed property NAME's; tell the hooks when it changed."
  (let ((values (or brix-video-mpv--values
                    (setq brix-video-mpv--values (make-hash-table :test #'equal)))))
    (unless (equal (gethash name values brix-video-mpv--unknown) value)
      (puthash name value values)
      (brix-video-mpv--run-hook 'brix-video-mpv-event-functions
                                (list :event 'property-change :name name :data value)))))

(defun brix-video-mpv--read-followed (&optional names)
  "Read the followed properties NAMES (default all) and record their values."
  (let ((player brix-video-mpv-player))
    (dolist (entry brix-video-mpv-followed-properties)
      (when (and player (or (null names) (member (car entry) names)))
        (brix-video-mpv--set-value
         (car entry) (brix-video-mpv--native-get-property player (car entry) (cdr entry)))))))

(defvar brix-video-mpv--stalled)
(defvar brix-video-mpv--no-audio-output)

(defun brix-video-mpv--live-player ()
  "The current buffer's player, or a `user-error'."
  (or brix-video-mpv-player (user-error "No video player in this buffer")))

(defun brix-video-mpv--player-buffer-p (buffer)
  "Return non-nil when BUFFER is a live buffer with a live player."
  (and (buffer-live-p buffer)
       (buffer-local-value 'brix-video-mpv-player buffer)))

(defun brix-video-mpv-buffers ()
  "The live player buffers, the most recently selected first."
  (cl-remove-if-not (lambda (b) (and (memq b brix-video-mpv--buffers)
                                     (brix-video-mpv--player-buffer-p b)))
                    (buffer-list)))

(defmacro brix-video-mpv--in-player (buffer &rest body)
  "Run BODY in BUFFER (default the current one) if it has a player, else nil."
  (declare (indent 1) (debug t))
  (let ((b (make-symbol "buffer")))
    `(let ((,b (or ,buffer (current-buffer))))
       (when (brix-video-mpv--player-buffer-p ,b)
         (with-current-buffer ,b ,@body)))))

(defun brix-video-mpv-value (name &optional buffer)
  "The last value of the followed mpv property NAME in BUFFER's player.
BUFFER defaults to the current buffer.  NAME is one of
`brix-video-mpv-followed-properties'; the answer is nil when the player
has reported no value, or BUFFER holds no player."
  (brix-video-mpv--in-player buffer
    (and brix-video-mpv--values (gethash name brix-video-mpv--values))))

(defun brix-video-mpv--live-value (name format)
  "Property NAME of the current buffer's player read now in FORMAT.
Fall back to the last value followed when the read gives nothing; in
the `bool' format nil is an answer (false), so there is no fallback."
  (let ((value (brix-video-mpv--native-get-property brix-video-mpv-player name format)))
    (if (and (null value) (not (eq format 'bool)))
        (and brix-video-mpv--values (gethash name brix-video-mpv--values))
      value)))

(defun brix-video-mpv-source (&optional buffer)
  "The source that BUFFER's player plays, or nil.
BUFFER defaults to the current buffer."
  (brix-video-mpv--in-player buffer brix-video-mpv--source))

(defun brix-video-mpv-position (&optional buffer)
  "The position in seconds of BUFFER's player, or nil when unknown.
BUFFER defaults to the current buffer."
  (brix-video-mpv--in-player buffer
    (let ((pos (brix-video-mpv--live-value "time-pos" 'float)))
      (and (numberp pos) (float pos)))))

(defun brix-video-mpv-duration (&optional buffer)
  "The duration in seconds of what BUFFER's player plays, or nil when unknown.
BUFFER defaults to the current buffer."
  (brix-video-mpv--in-player buffer
    (let ((d (brix-video-mpv--live-value "duration" 'float)))
      (and (numberp d) (float d)))))

(defun brix-video-mpv-paused-p (&optional buffer)
  "Non-nil when BUFFER's player is paused.
BUFFER defaults to the current buffer."
  (brix-video-mpv--in-player buffer
    (and (brix-video-mpv--live-value "pause" 'bool) t)))

(defun brix-video-mpv-state (&optional buffer)
  "The state of BUFFER's player, or nil when BUFFER has none.
BUFFER defaults to the current buffer.  See
`brix-video-mpv-state-change-functions' for the states."
  (brix-video-mpv--in-player buffer brix-video-mpv--state))

(defun brix-video-mpv-seek-to (seconds &optional buffer)
  "Seek BUFFER's player to SECONDS from the start, exactly.
BUFFER defaults to the current buffer.  Return non-nil when the player
took the seek."
  (brix-video-mpv--in-player buffer
    (when (eq 0 (brix-video-mpv--native-command
                 brix-video-mpv-player
                 (list "seek" (brix-video-mpv--number (max 0 seconds)) "absolute+exact")))
      (brix-video-mpv--wake)
      t)))

(defun brix-video-mpv--word (word)
  "WORD, a string, number or symbol, as an mpv command word."
  (cond ((stringp word) word)
        ((numberp word) (brix-video-mpv--number word))
        ((symbolp word) (symbol-name word))
        (t (format "%s" word))))

(defun brix-video-mpv-command (&rest words)
  "Run the mpv command WORDS on the current buffer's player.
WORDS are strings; numbers and symbols are turned into strings.  Return
t, or signal `brix-video-mpv-error' with mpv's message."
  (let* ((words (mapcar #'brix-video-mpv--word words))
         (result (brix-video-mpv--native-command (brix-video-mpv--live-player) words)))
    (if (eq result 0)
        t
      (signal 'brix-video-mpv-error
              (list (format "%s: %s" (car words) (or (cdr-safe result) result)))))))

(defun brix-video-mpv-property (name &optional type)
  "The current buffer's player's mpv property NAME, or nil when mpv has none.
TYPE is `string', `bool', `int', `float' or `node' (the default)."
  (brix-video-mpv--native-get-property (brix-video-mpv--live-player) name type))

(defun brix-video-mpv-set-property (name value)
  "Set the current buffer's player's mpv property NAME to VALUE.
Return VALUE, or signal `brix-video-mpv-error' when mpv refuses."
  (let ((result (brix-video-mpv--native-set-property (brix-video-mpv--live-player) name value)))
    (unless (eq result t)
      (signal 'brix-video-mpv-error (list (format "%s: %s" name (or (cdr-safe result) result)))))
    value))

(gv-define-simple-setter brix-video-mpv-property brix-video-mpv-set-property)

(defun brix-video-mpv--options ()
  "`brix-video-mpv-mpv-options' as an alist of strings."
  (mapcar (lambda (o) (cons (format "%s" (car o)) (format "%s" (cdr o))))
          brix-video-mpv-mpv-options))

(defun brix-video-mpv--choose-kind (display overlay-ok)
  "The kind of player for DISPLAY (see `brix-video-mpv-display').
OVERLAY-OK is non-nil when an overlay can be hosted."
  (pcase display
    ('software 'software)
    ('overlay (if overlay-ok 'overlay
                (user-error "No GPU overlay can be hosted here; set `brix-video-mpv-display' to `software'")))
    (_ (if overlay-ok 'overlay 'software))))

(defun brix-video-mpv--overlay-possible-p (frame)
  "Non-nil when an overlay player can be hosted on FRAME."
  (and (memq (framep frame) '(x w32))
       (brix-video-mpv--native-gpu-available-p)))

(defun brix-video-mpv--display-window (&optional buffer)
  "The window in which BUFFER (default the current one) is seen, or nil.
The selected window when it shows BUFFER, else the one selected last
among those on visible frames."
  (let ((buffer (or buffer (current-buffer)))
        (selected (selected-window)))
    ;; The usual case answered without listing every window.
    (if (and (eq (window-buffer selected) buffer)
             (not (window-minibuffer-p selected))
             (eq (frame-visible-p (window-frame selected)) t))
        selected
      ;; Else the one selected last, so that the picture stays where
      ;; it was watched while another window is selected.
      (let ((windows (get-buffer-window-list buffer nil 'visible)))
        (if (memq selected windows)
            selected
          (car (sort windows (lambda (a b) (> (window-use-time a) (window-use-time b))))))))))

(defun brix-video-mpv--body-size (window)
  "WINDOW's body size (WIDTH . HEIGHT) in pixels."
  (cons (window-body-width window t) (window-body-height window t)))

(defun brix-video-mpv--worker-fps ()
  "The frame rate limit given to the ring's worker."
  (max 1 (min 120 brix-video-mpv-max-fps)))

(defun brix-video-mpv--start-player ()
  "Make the current buffer's player and, for software frames, its ring."
  (let* ((kind (brix-video-mpv--choose-kind
                brix-video-mpv-display
                (and (not (eq brix-video-mpv-display 'software))
                     (brix-video-mpv--overlay-possible-p (selected-frame)))))
         (options (append (brix-video-mpv--options) (brix-video-mpv--log-options)))
         (player (and (eq kind 'overlay) (brix-video-mpv--native-create-gpu options))))
    ;; An overlay that cannot start (no OpenGL, say) leaves `auto' with
    ;; software frames.
    (when (and (not player) (eq kind 'overlay) (eq brix-video-mpv-display 'auto))
      (setq kind 'software))
    (when (eq kind 'software)
      (setq player (brix-video-mpv--native-create options)))
    (unless player
      (brix-video-mpv--log-close)
      (user-error "No player could be made by libmpv (check `brix-video-mpv-mpv-options')"))
    (setq brix-video-mpv-player player
          brix-video-mpv--kind kind
          brix-video-mpv--display-setting brix-video-mpv-display
          brix-video-mpv--loadfile-index nil
          brix-video-mpv--values nil)
    (push (current-buffer) brix-video-mpv--buffers)
    (brix-video-mpv--hooks t)
    (add-hook 'kill-buffer-hook #'brix-video-mpv--destroy nil t)
    (add-hook 'change-major-mode-hook #'brix-video-mpv--destroy nil t)
    (when (eq kind 'software)
      (unless (or noninteractive (image-type-available-p 'tiff))
        (brix-video-mpv--destroy)
        (user-error "This Emacs cannot show TIFF images, which software frames need"))
      (setq brix-video-mpv--ring-dir (make-temp-file "brix-video-mpv-" t))
      (let* ((window (brix-video-mpv--display-window))
             (body (if window (brix-video-mpv--body-size window) '(640 . 360)))
             (size (brix-video-mpv--fit nil body)))
        (setq brix-video-mpv--body-size body
              brix-video-mpv--frame-size size
              brix-video-mpv--margins (brix-video-mpv--margins size body))
        (unless (eq t (brix-video-mpv--native-async-start
                       player (expand-file-name "frame" brix-video-mpv--ring-dir)
                       (car size) (cdr size) (brix-video-mpv--worker-fps)))
          (brix-video-mpv--destroy)
          (user-error "The frame ring could not start"))))
    (brix-video-mpv--start-feed)))

(defun brix-video-mpv--start-feed ()
  "Observe the followed properties and open the wake-up pipe.
All are observed in the current buffer's player but the position, new
at every frame, which is read at the mode line's rate.  A module or
libmpv that cannot observe leaves every followed property read at that
rate; one that cannot wake Lisp leaves the timers to look for events and
frames."
  (let ((player brix-video-mpv-player)
        (buffer (current-buffer))
        (observing (and brix-video-mpv--use-feed
                        (fboundp 'brix-video-mpv--native-observe-property)))
        (polled nil))
    (dolist (entry brix-video-mpv-followed-properties)
      (unless (and observing (not (equal (car entry) "time-pos"))
                   (let ((answer (brix-video-mpv--native-observe-property
                                  player (car entry) (cdr entry))))
                     ;; nil: this libmpv cannot observe at all.
                     (unless answer (setq observing nil))
                     (eq answer t)))
        (push (car entry) polled)))
    (setq brix-video-mpv--polled (if observing (nreverse polled) t)
          brix-video-mpv--wakeup nil)
    (when (and brix-video-mpv--use-feed (fboundp 'brix-video-mpv--native-notify))
      ;; Single bytes are all it sends: read them at once, not after the
      ;; delay Emacs gives processes that send little.
      (let* ((process-adaptive-read-buffering nil)
             (pipe (make-pipe-process
                    :name "brix-video-mpv-wakeup" :noquery t :coding 'binary
                    :filter (lambda (_process _bytes) (brix-video-mpv--woken buffer))
                    :sentinel #'ignore)))
        (if (eq t (brix-video-mpv--native-notify player pipe))
            (setq brix-video-mpv--wakeup pipe)
          (delete-process pipe))))))

(defun brix-video-mpv--destroy ()
  "Destroy the current buffer's player and remove its ring folder."
  (when brix-video-mpv--timer
    (cancel-timer brix-video-mpv--timer))
  (setq brix-video-mpv--timer nil brix-video-mpv--timer-interval nil)
  (let ((player brix-video-mpv-player)
        (dir brix-video-mpv--ring-dir)
        (images (append (brix-video-mpv--shown-images) brix-video-mpv--replaced)))
    ;; The pictures leave the cache once no window shows them: not before
    ;; the next redisplay, which draws the buffer without them.
    (when (overlayp brix-video-mpv--picture)
      (overlay-put brix-video-mpv--picture 'display nil))
    (mapc #'delete-overlay (mapcar #'cdr brix-video-mpv--window-pictures))
    ;; An overlay player's notes in the other windows go with it.
    (mapc #'delete-overlay brix-video-mpv--elsewhere)
    (setq brix-video-mpv-player nil
          brix-video-mpv--elsewhere nil
          brix-video-mpv--placement nil
          brix-video-mpv--ring-dir nil
          brix-video-mpv--image nil
          brix-video-mpv--window-pictures nil
          brix-video-mpv--replaced nil
          brix-video-mpv--replaced-bytes 0
          brix-video-mpv--frame-file nil)
    (brix-video-mpv--set-state 'closed)
    (when player
      (brix-video-mpv--native-destroy player))
    (brix-video-mpv--log-close)
    (when brix-video-mpv--wakeup
      (delete-process brix-video-mpv--wakeup)
      (setq brix-video-mpv--wakeup nil))
    (brix-video-mpv--doom (nreverse images))
    (when player (setq brix-video-mpv--trim-due t))
    (when (and dir (file-directory-p dir))
      (delete-directory dir t)))
  (setq brix-video-mpv--buffers (delq (current-buffer) brix-video-mpv--buffers))
  (unless brix-video-mpv--buffers
    (brix-video-mpv--hooks nil))
  (brix-video-mpv--reap))

(defun brix-video-mpv--destroy-all ()
  "Destroy every player and remove every ring folder."
  (dolist (buffer (copy-sequence brix-video-mpv--buffers))
    (if (buffer-live-p buffer)
        (with-current-buffer buffer (brix-video-mpv--destroy))
      (setq brix-video-mpv--buffers (delq buffer brix-video-mpv--buffers)))))

(add-hook 'kill-emacs-hook #'brix-video-mpv--destroy-all)

(defun brix-video-mpv--hooks (on)
  "Follow the layout of windows and frames when ON is non-nil, else stop."
  (dolist (hook '(window-size-change-functions window-configuration-change-hook
                  window-buffer-change-functions window-selection-change-functions
                  move-frame-functions))
    (if on
        (add-hook hook #'brix-video-mpv--layout-changed)
      (remove-hook hook #'brix-video-mpv--layout-changed))))

(defun brix-video-mpv--layout-changed (&rest _)
  "Bring every player up to date with its windows."
  (dolist (buffer (copy-sequence brix-video-mpv--buffers))
    (when (buffer-live-p buffer)
      (with-current-buffer buffer
        (with-demoted-errors "brix-video-mpv: %S"
          (when brix-video-mpv-player
            (let ((window (brix-video-mpv--display-window)))
              (if (eq brix-video-mpv--kind 'overlay)
                  (brix-video-mpv--place-overlay window)
                (when (and (brix-video-mpv--follow-window window) window)
                  ;; A paused player draws one frame at the new size.
                  (brix-video-mpv--wake))))
            (brix-video-mpv--schedule)))))))

;;;; Timer, events, frames

(defun brix-video-mpv--schedule (&optional window now)
  "Start, change or stop the current buffer's timer as its state asks.
WINDOW is the buffer's display window and NOW the time, when the caller
has them at hand."
  (let* ((shown (and brix-video-mpv-player
                      (cond ((or window (brix-video-mpv--display-window)) t)
                            ((get-buffer-window-list (current-buffer) nil t) 'iconified))))
         (interval (and brix-video-mpv-player
                        (if brix-video-mpv--wakeup
                            (brix-video-mpv--woken-interval
                             brix-video-mpv--kind brix-video-mpv--state shown)
                          (brix-video-mpv--poll-interval
                           brix-video-mpv--kind brix-video-mpv--state shown
                           (< (or now (float-time)) brix-video-mpv--wake-until)
                           brix-video-mpv--fps)))))
    (unless interval
      (brix-video-mpv--flush-replaced))
    (unless (equal interval brix-video-mpv--timer-interval)
      (when brix-video-mpv--timer (cancel-timer brix-video-mpv--timer))
      (setq brix-video-mpv--timer (and interval (brix-video-mpv--make-timer interval))
            brix-video-mpv--timer-interval interval))))

(defun brix-video-mpv--woken-interval (kind state shown)
  "The timer's interval of a player that wakes Lisp itself, or nil for none.
KIND, STATE and SHOWN are as for `brix-video-mpv--poll-interval'.
Events and frames come through the wake-up pipe, so the timer only
brings the mode line's position up to date while a video plays (taking
too what the pipe announced, should Emacs be kept from reading it) and,
for an overlay, follows its place.  Frames of a software player wake
its buffer, which then sees a frame visible again by itself."
  (cond ((eq kind 'overlay)
         (cond ((eq shown 'iconified) 1.0)
               (shown brix-video-mpv-check-interval)))
        ((and shown (eq state 'playing)) brix-video-mpv-status-interval)))

(defun brix-video-mpv--woken (buffer)
  "Take what BUFFER's player woke Lisp for: events, a frame, the mode line."
  (when (buffer-live-p buffer)
    (with-current-buffer buffer
      (with-demoted-errors "brix-video-mpv: %S"
        (when brix-video-mpv-player
          (let ((state brix-video-mpv--state)
                (status (brix-video-mpv--status-values))
                (window nil))
            ;; More than a poll's worth brings a wake-up of its own.
            (brix-video-mpv--handle-events)
            (when (and brix-video-mpv-player (eq brix-video-mpv--kind 'software))
              (setq window (brix-video-mpv--display-window))
              (if window
                  (brix-video-mpv--update-frame window)
                (brix-video-mpv--follow-window nil)))
            (when brix-video-mpv-player
              ;; The position is read at the mode line's rate only: reading
              ;; a property may wait for libmpv's busy core.
              (let ((due (>= (- (float-time) brix-video-mpv--status-time)
                             brix-video-mpv-status-interval)))
                (when (or due (not (eq state brix-video-mpv--state))
                          (not (equal status (brix-video-mpv--status-values))))
                  (brix-video-mpv--update-status nil (not due)))))
            (when brix-video-mpv-player
              (brix-video-mpv--schedule window))))))))

(defconst brix-video-mpv--status-properties
  '("pause" "eof-reached" "duration" "speed" "volume" "mute")
  "The followed properties that the mode line shows, but the position.")

(defun brix-video-mpv--status-values ()
  "Return the followed values on the mode line, but the position."
  (and brix-video-mpv--values
       (mapcar (lambda (name) (gethash name brix-video-mpv--values))
               brix-video-mpv--status-properties)))

(defun brix-video-mpv--make-timer (interval)
  "Start a timer for the current buffer's player, every INTERVAL seconds."
  (let ((timer (timer-create)))
    (timer-set-time timer (timer-relative-time nil interval) interval)
    (timer-set-function timer #'brix-video-mpv--tick (list (current-buffer) timer))
    (timer-activate timer)
    timer))

(defun brix-video-mpv--wake ()
  "Keep the timer running for a moment, for the effects of a command."
  (setq brix-video-mpv--wake-until (+ (float-time) 2.0))
  (brix-video-mpv--schedule))

(defun brix-video-mpv--unpause ()
  "Let the current buffer's player play on if it is paused, and wake its timer.
Without the wake-up pipe a paused player has no timer that would show
its frames again."
  (brix-video-mpv-set-property "pause" nil)
  (brix-video-mpv--wake))

(defun brix-video-mpv--tick (buffer &optional timer)
  "One run of BUFFER's player by TIMER: a frame, events, the mode line.
Events are rare, and taking them costs a call into libmpv, so while a
video plays they are taken only with a new frame and when the mode line
is due: a change of state still shows within
`brix-video-mpv-status-interval'."
  (if (not (buffer-live-p buffer))
      (when timer (cancel-timer timer))
    (with-current-buffer buffer
      (let ((window (brix-video-mpv--display-window))
            (now (float-time)))
        (with-demoted-errors "brix-video-mpv: %S"
          (when brix-video-mpv-player
            (let ((taken (cond ((eq brix-video-mpv--kind 'overlay)
                                (brix-video-mpv--place-overlay window)
                                nil)
                               ;; With the wake-up pipe, a frame and the events
                               ;; the pipe brought but Emacs did not read yet (a
                               ;; timer that is always due keeps it from it).
                               (window (brix-video-mpv--update-frame window))
                               (t (brix-video-mpv--follow-window nil) nil)))
                  (due (>= (- now brix-video-mpv--status-time) brix-video-mpv-status-interval)))
              (when (or taken due (not (eq brix-video-mpv--state 'playing)))
                (brix-video-mpv--handle-events))
              ;; Events that change the state make the mode line due.
              (when (>= (- now brix-video-mpv--status-time) brix-video-mpv-status-interval)
                (brix-video-mpv--update-status now)))))
        (brix-video-mpv--schedule window now)))))

(defun brix-video-mpv--handle-events ()
  "Take the player's events and follow them; return how many were taken.
A change of an observed property records its value, and the hooks hear
of it when the value differs from the last one recorded.  The video's
size and rate are taken again once, after all the events: a load brings
several that change them."
  (let ((events (brix-video-mpv--native-poll-events brix-video-mpv-player))
        (buffer (current-buffer))
        (video-changed nil))
    (dolist (event events)
      ;; A hook may have killed the buffer or its player.
      (when brix-video-mpv-player
        (let ((next (brix-video-mpv--next-state brix-video-mpv--state event))
              (kind (plist-get event :event)))
          (pcase kind
            ('video-reconfig (setq video-changed t))
            ('file-loaded
             (setq video-changed t)
             ;; Observed values come as events of their own.
             (unless (null brix-video-mpv--polled)
               (brix-video-mpv--read-followed
                (and (listp brix-video-mpv--polled) brix-video-mpv--polled))))
            ('end-file
             (when (eq next 'failed)
               (setq brix-video-mpv--error (or (plist-get event :error) "cannot be played"))
               (message "Cannot play %s: %s" brix-video-mpv--source brix-video-mpv--error))))
          (brix-video-mpv--set-state next)
          ;; A seek, a new file or a pause moves the position: read it anew.
          (unless (and (eq kind 'property-change)
                       (not (equal (plist-get event :name) "pause")))
            (setq brix-video-mpv--status-time 0))
          (if (not (eq kind 'property-change))
              (brix-video-mpv--run-hook 'brix-video-mpv-event-functions event)
            (brix-video-mpv--set-value (plist-get event :name) (plist-get event :data))
            (when (and (member (plist-get event :name) '("dwidth" "dheight" "container-fps"))
                       (plist-get event :data))
              (setq video-changed t))))))
    (when (and video-changed (buffer-live-p buffer))
      (with-current-buffer buffer
        (when brix-video-mpv-player (brix-video-mpv--video-changed))))
    (length events)))

(defun brix-video-mpv--observed-p (name)
  "Return non-nil when the current buffer's player observes property NAME.
Its value is then the one recorded: reading it would only wait for
libmpv."
  (and (listp brix-video-mpv--polled) (not (member name brix-video-mpv--polled))))

(defun brix-video-mpv--video-changed ()
  "Take the video's size and frame rate again and fit the frames to them.
Observed values are the ones recorded: a player's core can keep a read
waiting for a long time while it loads.  Only what is not known yet is
read, falling back to the video's stored size and the estimated rate."
  (let* ((player brix-video-mpv-player)
         (get (lambda (name fallback type)
                (or (if (brix-video-mpv--observed-p name)
                        (brix-video-mpv-value name)
                      (brix-video-mpv--native-get-property player name type))
                    (brix-video-mpv--native-get-property player fallback type))))
         (w (funcall get "dwidth" "width" 'int))
         (h (funcall get "dheight" "height" 'int))
         (fps (funcall get "container-fps" "estimated-vf-fps" 'float)))
    (when (and (integerp w) (integerp h) (> w 0) (> h 0))
      (setq brix-video-mpv--video-size (cons w h)))
    (when (and (numberp fps) (> fps 0))
      (setq brix-video-mpv--fps fps))
    (when (eq brix-video-mpv--kind 'software)
      (let ((window (brix-video-mpv--display-window)))
        (when window (brix-video-mpv--follow-window window t))))))

(defconst brix-video-mpv--parked-size '(16 . 9)
  "The ring's frame size while no window shows the buffer.")

(defun brix-video-mpv--follow-window (window &optional force)
  "Size the ring's frames for WINDOW's body, or for no window when WINDOW is nil.
Without a window the worker goes on at a token size, so that a hidden
video costs next to nothing.  FORCE fits even when the body kept its
size.  Return non-nil when the frame size changed."
  (cond ((null window)
         (unless brix-video-mpv--parked
           (when (eq t (brix-video-mpv--native-async-resize
                        brix-video-mpv-player
                        (car brix-video-mpv--parked-size) (cdr brix-video-mpv--parked-size)))
             (setq brix-video-mpv--parked t
                   brix-video-mpv--frame-size brix-video-mpv--parked-size
                   brix-video-mpv--body-size nil)
             t)))
        (brix-video-mpv--parked
         (setq brix-video-mpv--parked nil)
         (prog1 (brix-video-mpv--fit-to-window window t)
           ;; Drop a frame drawn at the token size.
           (brix-video-mpv--native-async-take brix-video-mpv-player)))
        (t (brix-video-mpv--fit-to-window window force))))

(defun brix-video-mpv--fit-to-window (window &optional force)
  "Size the ring's frames to WINDOW's body; non-nil when the size changed.
With FORCE, fit even when the body kept its size."
  (let ((old brix-video-mpv--body-size))
    (when (or force (not old)
              (/= (car old) (window-body-width window t))
              (/= (cdr old) (window-body-height window t)))
      (let* ((body (brix-video-mpv--body-size window))
             (size (brix-video-mpv--fit brix-video-mpv--video-size body)))
        (setq brix-video-mpv--body-size body
              brix-video-mpv--margins (brix-video-mpv--margins size body))
        (unless (equal size brix-video-mpv--frame-size)
          (when (eq t (brix-video-mpv--native-async-resize
                       brix-video-mpv-player (car size) (cdr size)))
            (setq brix-video-mpv--frame-size size)
            t))))))

(defun brix-video-mpv--update-frame (window)
  "Show the ring's newest frame in WINDOW's buffer, if there is one.
Return non-nil when a frame was taken."
  (let ((body brix-video-mpv--body-size))
    ;; Most ticks find the body as it was.
    (unless (and body (not brix-video-mpv--parked)
                 (= (car body) (window-body-width window t))
                 (= (cdr body) (window-body-height window t)))
      (brix-video-mpv--follow-window window)))
  (let ((take (brix-video-mpv--native-async-take brix-video-mpv-player)))
    (when take
      (setq brix-video-mpv--frames-taken (1+ brix-video-mpv--frames-taken))
      (brix-video-mpv--show-frame (nth 1 take) (nth 2 take) (window-frame window))
      t)))

(defun brix-video-mpv--flush-image (image)
  "Drop IMAGE from the image caches of every graphical frame."
  (image-flush image t))

;; Emacs draws an exposed part of a frame from what its last redisplay
;; drew, without looking at the buffer again, and it marks for a full redraw
;; only the first frame whose cache held a flushed image.  An image flushed
;; while a frame still shows it makes Emacs draw an image that no longer
;; exists and crash.  So a replaced picture leaves the cache only after a
;; redisplay has begun since it was replaced (and, as these flushes run
;; outside redisplay, has ended): that redisplay drew its successor in every
;; visible window.  A frame that is not visible is not redisplayed and
;; keeps what it showed last, so the pictures it may hold stay until it has
;; been visible through a redisplay again.

(defun brix-video-mpv--count-redisplay (&rest _)
  "Count a redisplay as it begins, before `pre-redisplay-function'."
  (setq brix-video-mpv--redisplays (1+ brix-video-mpv--redisplays)))

(defun brix-video-mpv--shown-images ()
  "Return the pictures on display in the current buffer, one per window margin."
  (let ((images (and brix-video-mpv--image (list brix-video-mpv--image))))
    (dolist (entry brix-video-mpv--window-pictures)
      (let ((image (overlay-get (cdr entry) 'display)))
        (when image (push image images))))
    images))

(defun brix-video-mpv--watch-frames ()
  "Find the frames that stopped being visible and pin what they may show.
Release the pictures of frames seen visible through a redisplay again
and of frames that are gone."
  (let ((count brix-video-mpv--redisplays))
    (unless (cl-every (lambda (entry) (frame-live-p (car entry))) brix-video-mpv--frame-watch)
      (setq brix-video-mpv--frame-watch
            (cl-remove-if-not (lambda (entry) (frame-live-p (car entry)))
                              brix-video-mpv--frame-watch)))
    (dolist (frame (frame-list))
      (when (display-graphic-p frame)
        (let ((entry (assq frame brix-video-mpv--frame-watch)))
          (unless entry
            ;; Never looked at: it may show anything.
            (setq entry (list frame t 0 nil nil))
            (push entry brix-video-mpv--frame-watch))
          ;; ENTRY is (FRAME VISIBLE SEEN BACK PINS).
          (let ((fields (cdr entry)))
            (if (eq (frame-visible-p frame) t)
                (progn
                  (cond ((null (nth 3 fields)) (setf (nth 2 fields) nil))
                        ((null (nth 2 fields)) (setf (nth 2 fields) count))
                        ;; A redisplay began since it was found visible again.
                        ((> count (nth 2 fields)) (setf (nth 2 fields) nil (nth 3 fields) nil)))
                  (setf (nth 0 fields) t (nth 1 fields) count))
              (when (nth 0 fields)
                ;; Newly hidden: what it drew last is among the pictures
                ;; shown now and those replaced since it was last seen visible.
                (let ((pins (nth 3 fields)) (seen (nth 1 fields)))
                  (dolist (buffer (buffer-list))
                    (when (buffer-local-value 'brix-video-mpv--image buffer)
                      (dolist (image (with-current-buffer buffer (brix-video-mpv--shown-images)))
                        (unless (member image pins) (push image pins)))))
                  (dolist (doomed brix-video-mpv--doomed)
                    (when (and (>= (cdr doomed) seen) (not (member (car doomed) pins)))
                      (push (car doomed) pins)))
                  (setf (nth 3 fields) pins)))
              (setf (nth 0 fields) nil (nth 2 fields) nil))))))))

(defun brix-video-mpv--pinned-p (image)
  "Non-nil when a frame that is not visible may still show IMAGE."
  (cl-some (lambda (entry) (member image (nth 4 entry))) brix-video-mpv--frame-watch))

(defun brix-video-mpv--reap ()
  "Flush the waiting pictures that no frame can show any more.
When none waits and no player is left, give memory back."
  (when brix-video-mpv--doomed
    (brix-video-mpv--watch-frames)
    (let ((count brix-video-mpv--redisplays)
          (due nil) (keep nil))
      (dolist (entry brix-video-mpv--doomed)
        (if (and (< (cdr entry) count) (not (brix-video-mpv--pinned-p (car entry))))
            (push (car entry) due)
          (push entry keep)))
      (setq brix-video-mpv--doomed (nreverse keep))
      ;; `due' is oldest first.
      (dolist (image due)
        (brix-video-mpv--flush-image image))
      (when due (setq brix-video-mpv--trim-due t))))
  (unless brix-video-mpv--doomed
    (when brix-video-mpv--reaper
      (cancel-timer brix-video-mpv--reaper)
      (setq brix-video-mpv--reaper nil))
    (unless brix-video-mpv--buffers
      (remove-function pre-redisplay-function #'brix-video-mpv--count-redisplay)
      (setq brix-video-mpv--frame-watch nil)
      (when brix-video-mpv--trim-due
        (setq brix-video-mpv--trim-due nil)
        (brix-video-mpv--give-back-memory)))))

(defun brix-video-mpv--give-back-memory ()
  "Return the memory freed by the players to the system, where the module can."
  (when (fboundp 'brix-video-mpv--native-trim-memory)
    (brix-video-mpv--native-trim-memory)))

(defun brix-video-mpv--doom (images)
  "Let IMAGES leave the image cache once no frame can show them any more.
IMAGES are oldest first."
  (when images
    ;; Called for every frame: adding advice already there rebuilds it.
    (unless (advice-function-member-p #'brix-video-mpv--count-redisplay
                                      pre-redisplay-function)
      (add-function :before pre-redisplay-function #'brix-video-mpv--count-redisplay))
    (dolist (image images)
      (push (cons image brix-video-mpv--redisplays) brix-video-mpv--doomed))
    (unless brix-video-mpv--reaper
      (setq brix-video-mpv--reaper (run-with-timer 0.1 0.1 #'brix-video-mpv--reap)))))

(defun brix-video-mpv--flush-replaced ()
  "Let the replaced frames leave the image caches, oldest first."
  (brix-video-mpv--doom (nreverse brix-video-mpv--replaced))
  (setq brix-video-mpv--replaced nil
        brix-video-mpv--replaced-bytes 0))

(defun brix-video-mpv--show-in-other-windows (file serial)
  "Show ring FILE, frame SERIAL, centred in the buffer's other windows.
The picture has the ring's size everywhere; a window whose body has
another size gets it with its own margins, through an overlay of its own."
  (let ((windows (get-buffer-window-list (current-buffer) nil t))
        (size brix-video-mpv--frame-size)
        (keep nil))
    (when (cdr windows)
      (dolist (window windows)
        (let ((margins (brix-video-mpv--margins size (brix-video-mpv--body-size window))))
          (unless (equal margins brix-video-mpv--margins)
            (let ((ov (cdr (assq window brix-video-mpv--window-pictures))))
              (unless ov
                (setq ov (make-overlay (point-min) (point-max) nil t nil))
                (overlay-put ov 'window window)
                (overlay-put ov 'priority 10))
              (overlay-put ov 'display (brix-video-mpv--frame-image file serial margins))
              (push (cons window ov) keep))))))
    (dolist (entry brix-video-mpv--window-pictures)
      (unless (assq (car entry) keep)
        (delete-overlay (cdr entry))))
    (setq brix-video-mpv--window-pictures keep)))

(defun brix-video-mpv--show-frame (file serial frame)
  "Show ring FILE, frame number SERIAL, in the buffer on FRAME.
Only the picture overlays' display properties change: no buffer text,
no undo, and the replaced images leave the cache once no window shows
them (see `brix-video-mpv-replaced-frames-limit')."
  (when (display-images-p frame)
    (brix-video-mpv--reap)
    (let ((old (brix-video-mpv--shown-images))
          (image (brix-video-mpv--frame-image file serial brix-video-mpv--margins)))
      (overlay-put brix-video-mpv--picture 'display image)
      (setq brix-video-mpv--image image
            brix-video-mpv--frame-file file
            brix-video-mpv-frames-shown (1+ brix-video-mpv-frames-shown))
      (brix-video-mpv--show-in-other-windows file serial)
      (when old
        (dolist (image (nreverse old))
          (push image brix-video-mpv--replaced))
        (setq brix-video-mpv--replaced-bytes
              (+ brix-video-mpv--replaced-bytes
                 (* 4 (length old)
                    (car brix-video-mpv--frame-size) (cdr brix-video-mpv--frame-size))))
        (when (>= brix-video-mpv--replaced-bytes brix-video-mpv-replaced-frames-limit)
          (brix-video-mpv--flush-replaced))))))

(defun brix-video-mpv--update-status (&optional now recorded)
  "Read the player's state and position and show them in the mode line.
NOW is the time, when the caller has it at hand.  With RECORDED, show
the values recorded and read nothing: the next reading stays due."
  ;; Observed properties come as events: only the others are read here.
  ;; Without observing, what the mode line shows is read each time, the
  ;; other followed properties every fourth time.
  (cond (recorded nil)
        ((listp brix-video-mpv--polled)
         (when brix-video-mpv--polled
           (brix-video-mpv--read-followed brix-video-mpv--polled)))
        ((/= 0 (% brix-video-mpv--polls 4))
         (brix-video-mpv--read-followed (cons "time-pos" brix-video-mpv--status-properties)))
        (t (brix-video-mpv--read-followed)))
  (unless recorded
    (setq brix-video-mpv--polls (1+ brix-video-mpv--polls)))
  (when brix-video-mpv-player
    (let ((get (lambda (name) (and brix-video-mpv--values
                                   (gethash name brix-video-mpv--values)))))
      (brix-video-mpv--set-state
       (brix-video-mpv--settled-state
        brix-video-mpv--state (funcall get "pause") (funcall get "eof-reached")))
      (unless recorded
        (setq brix-video-mpv--status-time (or now (float-time))))
      (let ((text (concat
                   (brix-video-mpv--status-text
                    ;; A video that plays without moving shows why.
                    (if (and (eq brix-video-mpv--state 'playing) brix-video-mpv--stalled)
                        brix-video-mpv--stalled
                      brix-video-mpv--state)
                    (funcall get "time-pos") (funcall get "duration") (funcall get "speed")
                    ;; No volume for sound that no device plays.
                    (and (not brix-video-mpv--no-audio-output) (funcall get "volume"))
                    (funcall get "mute"))
                   (mapconcat (lambda (fn)
                                (let ((piece (condition-case nil (funcall fn) (error nil))))
                                  ;; A % in a title or a fill level is
                                  ;; text, not a mode line construct.
                                  (if (and (stringp piece) (not (equal piece "")))
                                      (concat " " (string-replace "%" "%%" piece))
                                    "")))
                              brix-video-mpv-mode-line-segments ""))))
        (unless (equal text mode-line-process)
          (setq mode-line-process text)
          (force-mode-line-update))))))

;;;; The overlay path

(defun brix-video-mpv--overlay-arguments (window)
  "The arguments of `brix-video-mpv--native-gpu-configure' after the player.
They place the overlay over WINDOW's body, or hide it when WINDOW is nil."
  (if (not window)
      (list nil 0 0 0 0 nil 0 0 0 0 nil)
    (let* ((frame (window-frame window))
           (outer (frame-edges frame 'outer-edges))
           (body (window-body-pixel-edges window)))
      (list nil (nth 0 outer) (nth 1 outer)
            (frame-native-width frame) (frame-native-height frame)
            (and (frame-parent frame) t)
            (nth 0 body) (nth 1 body)
            (- (nth 2 body) (nth 0 body)) (- (nth 3 body) (nth 1 body))
            t (frame-parameter frame 'window-id)))))

(defun brix-video-mpv--host-gone-p (placement)
  "Non-nil when PLACEMENT was sent for a frame that exists no more."
  (let ((id (car (last placement))))
    (and id (not (cl-some (lambda (frame) (equal (frame-parameter frame 'window-id) id))
                           (frame-list))))))

(defun brix-video-mpv--place-overlay (window)
  "Put the overlay over WINDOW's body, or hide it when WINDOW is nil.
The module is called only when the placement changed.  An overlay
whose frame was deleted went with it: the buffer then gets a new
player, in the frame that shows it now."
  ;; A failed source shows its reason in the body, under the overlay.
  (let ((args (brix-video-mpv--overlay-arguments
               (and (not (eq brix-video-mpv--state 'failed)) window))))
    (brix-video-mpv--mark-other-windows (and (not (eq brix-video-mpv--state 'failed)) window))
    (unless (equal args brix-video-mpv--placement)
      (cond ((apply #'brix-video-mpv--native-gpu-configure brix-video-mpv-player args)
             (setq brix-video-mpv--placement args))
            ((and window (brix-video-mpv--host-gone-p brix-video-mpv--placement))
             (brix-video-mpv--restart))
            ;; When no host window is found, the next check tries again.
            ))))

(defun brix-video-mpv--mark-other-windows (window)
  "Say in the buffer's other windows that its picture plays in WINDOW.
One overlay window draws the picture, over one window's body; the
others would show a black body."
  (let ((others (and window (delq window (get-buffer-window-list (current-buffer) nil t)))))
    (unless (equal others (mapcar (lambda (o) (overlay-get o 'window)) brix-video-mpv--elsewhere))
      (mapc #'delete-overlay brix-video-mpv--elsewhere)
      (setq brix-video-mpv--elsewhere
            (mapcar (lambda (other)
                      (let ((o (make-overlay (point-min) (point-max) nil t nil)))
                        (overlay-put o 'window other)
                        (overlay-put o 'priority 10)
                        (overlay-put o 'display
                                     (propertize "\n  The video plays in the window selected last.\n  \
Select this window to watch it here.\n" 'face 'brix-video-mpv-background))
                        o))
                    others)))))

(defun brix-video-mpv--restart ()
  "Give the current buffer a new player, taking up where the old one was.
The items that were to follow in its list follow in the new one."
  (let* ((player brix-video-mpv-player)
         (source brix-video-mpv--source)
         (rest (brix-video-mpv--items-after-current))
         (state brix-video-mpv--state)
         (pos (and player (brix-video-mpv--native-get-property player "time-pos" 'float))))
    (brix-video-mpv--destroy)
    (brix-video-mpv--start-player)
    (when source
      (brix-video-mpv--load source (and (numberp pos) (> pos 0) pos))
      (brix-video-mpv--append-items rest)
      (when (eq state 'paused)
        (brix-video-mpv--native-set-property brix-video-mpv-player "pause" t)))))

;;;; The mode

(defconst brix-video-mpv-command-table
  '(("Play"
     (brix-video-mpv-pause ("SPC") "pause / resume (at the end: play again)")
     (brix-video-mpv-play-again ("g") "play again from the start")
     (brix-video-mpv-slower ("[") "slower" repeat)
     (brix-video-mpv-faster ("]") "faster" repeat)
     (brix-video-mpv-normal-speed ("DEL") "normal speed")
     (brix-video-mpv-frame-back (",") "one frame back" repeat)
     (brix-video-mpv-frame-step (".") "one frame forward" repeat)
     (brix-video-mpv-ab-loop ("l") "A-B loop: set A, set B, clear")
     (brix-video-mpv-loop-file ("L") "loop the file / stop looping"))
    ("Seek"
     (brix-video-mpv-seek-backward ("<left>") "back [brix-video-mpv-seek-step] s" scale)
     (brix-video-mpv-seek-forward ("<right>") "forward [brix-video-mpv-seek-step] s" scale)
     (brix-video-mpv-seek-backward-exact ("S-<left>") "back 1 s, exactly" scale)
     (brix-video-mpv-seek-forward-exact ("S-<right>") "forward 1 s, exactly" scale)
     (brix-video-mpv-seek-backward-long ("<down>") "back [brix-video-mpv-long-seek-step] s"
                                        scale)
     (brix-video-mpv-seek-forward-long ("<up>") "forward [brix-video-mpv-long-seek-step] s"
                                       scale)
     (brix-video-mpv-go-to-time ("t") "go to a time: 1:02:03, 75, +30, -10, 50%")
     (brix-video-mpv-previous-chapter ("<prior>" "C-c C-p") "previous chapter" repeat)
     (brix-video-mpv-next-chapter ("<next>" "C-c C-n") "next chapter" repeat)
     (brix-video-mpv-select-chapter ("c") "choose a chapter by its title"))
    ("Tracks"
     (brix-video-mpv-cycle-subtitle ("j") "next subtitles (then none)" repeat)
     (brix-video-mpv-cycle-subtitle-back ("J") "subtitles before" repeat)
     (brix-video-mpv-toggle-subtitles ("v") "show / hide the subtitles")
     (brix-video-mpv-subtitle-earlier ("z") "subtitles [brix-video-mpv-subtitle-delay-step] s earlier" scale)
     (brix-video-mpv-subtitle-later ("Z") "subtitles [brix-video-mpv-subtitle-delay-step] s later" scale)
     (brix-video-mpv-select-subtitle ("C-c C-s") "choose subtitles: language, title, file")
     (brix-video-mpv-add-subtitle ("C-c C-l") "load subtitles from a file (SRT, VTT, ASS)")
     (brix-video-mpv-cycle-audio ("#") "next audio track" repeat)
     (brix-video-mpv-select-audio ("C-c C-a") "choose the audio track"))
    ("List"
     (brix-video-mpv-playlist-prev ("<") "item before in the list")
     (brix-video-mpv-playlist-next (">") "next item in the list")
     (brix-video-mpv-playlist ("P") "show the list in a buffer of its own")
     (brix-video-mpv-enqueue ("a") "add a file, folder or playlist to the list"))
    ("Sound"
     (brix-video-mpv-volume-down ("9") "volume down" scale)
     (brix-video-mpv-volume-up ("0") "volume up" scale)
     (brix-video-mpv-mute ("m") "mute / unmute"))
    ("View"
     (brix-video-mpv-fullscreen ("f") "fullscreen / back")
     (brix-video-mpv-save-frame ("s") "save the frame (PNG beside the video)")
     (brix-video-mpv-info ("i") "what plays: source, tracks, audio device")
     (brix-video-mpv-open ("o") "open another source in this buffer")
     (describe-mode ("?" "h") "these keys")
     (brix-video-mpv-quit ("q") "quit: the player and the buffer go"))
    ("Mouse"
     (brix-video-mpv-mouse-pause ("<mouse-1>") "on the picture: pause / resume")
     (brix-video-mpv-mouse-seek-forward ("<wheel-up>" "<mouse-4>") "wheel: seek forward")
     (brix-video-mpv-mouse-seek-backward ("<wheel-down>" "<mouse-5>") "wheel: seek back")
     (brix-video-mpv-mouse-seek-to ("<header-line> <mouse-1>")
                                   "on the header line's bar: seek there")))
  "The player buffer's commands: (GROUP (COMMAND KEYS TEXT [PREFIX]) ...).
KEYS are `kbd' strings.  TEXT says what the command does, for the menu
and the mode's help.  PREFIX tells what a numeric prefix argument N
does: `scale' moves N times as far, `repeat' does it N times.  The
keys, the menu and \[describe-mode] in a player buffer come from
this table; the mouse's commands are left out of the menu.")

(defvar brix-video-mpv-mode-map
  (let ((map (make-sparse-keymap)))
    ;; Not special-mode's keys: they scroll and revert, which means
    ;; nothing here.  An empty parent keeps `define-derived-mode' from
    ;; giving it them.
    (set-keymap-parent map (make-sparse-keymap))
    (suppress-keymap map t)
    (dolist (group brix-video-mpv-command-table)
      (dolist (row (cdr group))
        (dolist (key (nth 1 row))
          (define-key map (kbd key) (car row)))))
    ;; Pressing the button does nothing; the click is the command.
    (define-key map [down-mouse-1] #'ignore)
    (define-key map [header-line down-mouse-1] #'ignore)
    map)
  "Keys of `brix-video-mpv-mode', made from `brix-video-mpv-command-table'.")

(easy-menu-define brix-video-mpv-mode-menu brix-video-mpv-mode-map
  "Menu of the player buffer."
  (cons "Video"
        (mapcar (lambda (group)
                  (cons (car group)
                        (mapcar (lambda (row)
                                  (vector (nth 2 row) (car row)
                                          :label `(brix-video-mpv--row-text ,(nth 2 row) t)))
                                (cdr group))))
                (cl-remove "Mouse" brix-video-mpv-command-table :key #'car :test #'equal))))


(defun brix-video-mpv--row-text (text &optional capital)
  "TEXT of a command table row with each [VARIABLE] replaced by its value.
With CAPITAL non-nil, its first letter in upper case."
  (let ((text (replace-regexp-in-string
               "\\[\\([-a-z]+\\)\\]"
               (lambda (m) (format "%s" (symbol-value (intern (substring m 1 -1)))))
               text t t)))
    (if capital (concat (upcase (substring text 0 1)) (substring text 1)) text)))

(defun brix-video-mpv--prefix-text (prefix)
  "What the PREFIX of a command table row means, in the mode's help."
  (pcase prefix
    ('scale "  (C-u N: N times as far)")
    ('repeat "  (C-u N: N times)")
    (_ "")))

(defun brix-video-mpv--mode-documentation ()
  "The help of `brix-video-mpv-mode': its keys, from the command table."
  (let ((listed nil))
    (concat
     "Major mode of a buffer that plays a video.
`brix-video-mpv-play' makes such buffers.  The mode line shows the state,
position/duration, speed and volume, then the chapter, tracks and loops.

"
     (mapconcat
      (lambda (group)
        (concat
         (car group) "\n"
         (mapconcat
          (lambda (row)
            (push (car row) listed)
            (format "  %-24s %s%s"
                    (mapconcat (lambda (key) (key-description (kbd key))) (nth 1 row) ", ")
                    (brix-video-mpv--row-text (nth 2 row))
                    (brix-video-mpv--prefix-text (nth 3 row))))
          (cdr group) "\n")
         "\n"))
      brix-video-mpv-command-table "\n")
     (let ((others nil))
       (map-keymap (lambda (event binding)
                     (when (and (symbolp binding) (commandp binding)
                                (not (memq binding (cons 'ignore listed))))
                       (push (format "  %-24s %s" (key-description (vector event)) binding) others)))
                   brix-video-mpv-mode-map)
       (if others
           (concat "\nMore keys\n" (mapconcat #'identity (sort others #'string<) "\n") "\n")
         ""))
     "\nOptions: M-x customize-group RET brix-video-mpv.")))

(define-derived-mode brix-video-mpv-mode special-mode "Video"
  "Major mode of a buffer that plays a video.
Its keys are listed by \\[describe-mode] in a player buffer, from
`brix-video-mpv-command-table'."
  (setq buffer-undo-list t)
  (setq-local cursor-type nil)
  (setq-local cursor-in-non-selected-windows nil)
  (setq-local truncate-lines t)
  (setq-local line-spacing nil)
  (setq-local show-trailing-whitespace nil)
  (setq-local revert-buffer-function #'brix-video-mpv--revert)
  (when brix-video-mpv-mode-line-format
    (setq-local mode-line-format brix-video-mpv-mode-line-format))
  (face-remap-add-relative 'default 'brix-video-mpv-background)
  (face-remap-add-relative 'fringe 'brix-video-mpv-background)
  ;; The whole body for the picture: no scroll bars, and no fringe but a
  ;; pixel on the right.  Without a right fringe (or, with bidirectional
  ;; reordering, a left one) Emacs keeps the text area's last column for
  ;; the truncation glyph, and the picture would lose its right edge.
  (setq-local left-fringe-width 0)
  (setq-local right-fringe-width 1)
  (setq-local bidi-display-reordering nil)
  (setq-local vertical-scroll-bar nil)
  (setq-local horizontal-scroll-bar nil)
  (let ((inhibit-read-only t))
    (erase-buffer)
    ;; The picture is the display property of an overlay on this one
    ;; character, so frames never change the buffer's text.
    (insert " "))
  (set-buffer-modified-p nil)
  (setq brix-video-mpv--picture (make-overlay (point-min) (point-max) nil t nil))
  (goto-char (point-min))
  (setq mode-line-process " idle"))

(put 'brix-video-mpv-mode 'function-documentation '(brix-video-mpv--mode-documentation))

(defun brix-video-mpv--normalize-source (source)
  "SOURCE as libmpv should get it: URLs unchanged, file names expanded."
  (if (and (brix-video-mpv--url-p source) (not (file-exists-p source)))
      source
    (expand-file-name source)))

(defun brix-video-mpv--buffer-name (source)
  "A buffer name for SOURCE."
  (format "*video: %s*"
          (if (brix-video-mpv--url-p source)
              (truncate-string-to-width source 40 nil nil "…")
            (file-name-nondirectory source))))

(defun brix-video-mpv--buffer-title (buffer)
  "The part of player BUFFER's name that names its source.
It is the name without \"*video: \" and the closing star."
  (string-trim (buffer-name buffer) "\\*video: " "\\*"))

(defun brix-video-mpv--read-source (url)
  "Ask for a source: a file name, or with URL non-nil any text."
  (if url
      (let ((text (read-string "Play URL or libmpv source: ")))
        (if (equal text "") (user-error "No source given") text))
    (read-file-name "Play video or directory: " nil nil t)))

(defun brix-video-mpv--loadfile-words (source start)
  "The mpv command that plays SOURCE from START seconds (nil: the start).
START is one of `loadfile''s own options, so that it holds for this
file only.  mpv 0.38 put an index before the options."
  (append (list "loadfile" source "replace")
          (when start
            (append (and (eq brix-video-mpv--loadfile-index t) '("-1"))
                    (list (concat "start=" (brix-video-mpv--number (max 0 start))))))))

(defun brix-video-mpv--loadfile-index-p (version)
  "Non-nil when mpv VERSION (\"mpv 0.38.0\", say) takes `loadfile''s index."
  (and (stringp version)
       (string-match "\\([0-9]+\\)\\.\\([0-9]+\\)" version)
       (let ((major (string-to-number (match-string 1 version)))
             (minor (string-to-number (match-string 2 version))))
         (or (> major 0) (>= minor 38)))))

(defun brix-video-mpv--load (source &optional start)
  "Make the current buffer's player play SOURCE, from START seconds if given."
  (setq brix-video-mpv--source source
        brix-video-mpv--error nil
        brix-video-mpv--video-size nil
        brix-video-mpv--fps nil
        mode-line-process " loading")
  (brix-video-mpv--set-state 'loading)
  (let ((player (brix-video-mpv--live-player)))
    (brix-video-mpv--native-set-property player "pause" nil)
    (when (and start (eq brix-video-mpv--loadfile-index nil))
      (setq brix-video-mpv--loadfile-index
            (if (brix-video-mpv--loadfile-index-p
                 (brix-video-mpv--native-get-property player "mpv-version" 'string))
                t
              'no)))
    (let ((result (brix-video-mpv--native-command
                   player (brix-video-mpv--loadfile-words
                           source (and (numberp start) (> start 0) start)))))
      (unless (eq result 0)
        (setq brix-video-mpv--error (or (cdr-safe result) "refused")
              mode-line-process " failed")
        (brix-video-mpv--set-state 'failed)
        (message "Cannot play %s: %s" source brix-video-mpv--error))))
  (brix-video-mpv--wake))

(defun brix-video-mpv--load-items (items start)
  "Play ITEMS, a list of sources, in the current buffer's player.
The first plays from START (or where it was left, see
`brix-video-mpv-resume'), the others follow in libmpv's list."
  (brix-video-mpv--load (car items) (brix-video-mpv-resume-start (car items) start))
  (brix-video-mpv--append-items (cdr items)))

(defun brix-video-mpv--append-items (items)
  "Add ITEMS, sources, to the end of libmpv's list, unless the load failed."
  (unless (eq brix-video-mpv--state 'failed)
    (dolist (item items)
      (brix-video-mpv--native-command brix-video-mpv-player (list "loadfile" item "append")))))

(defun brix-video-mpv--items-after-current ()
  "The sources that follow the current item in libmpv's list, as last followed."
  (let ((pos (brix-video-mpv-value "playlist-pos")))
    (and (integerp pos) (>= pos 0)
         (delq nil (mapcar (lambda (entry) (cdr (assoc "filename" entry)))
                           (nthcdr (1+ pos) (brix-video-mpv-value "playlist")))))))

;;;###autoload
(defun brix-video-mpv-play (source &optional start)
  "Play SOURCE in a new buffer in the selected window; return the buffer.
SOURCE is a file name or anything libmpv opens (a URL, or for instance
\"av://lavfi:testsrc2\"), a directory (its video and audio files), a
playlist file (M3U or PLS), or a list of these, played one after the
other (see `brix-video-mpv-playlist-items').  START, in seconds, is
where to begin; the first picture shown is at START, and later files
start at 0.  Interactively, ask for a file or directory, or with a
prefix argument for any source.

In the player buffer, \\<brix-video-mpv-mode-map>\\[brix-video-mpv-pause] pauses,
\\[brix-video-mpv-seek-backward] and \\[brix-video-mpv-seek-forward] seek,
\\[brix-video-mpv-go-to-time] goes to a time,
\\[brix-video-mpv-cycle-subtitle] and \\[brix-video-mpv-cycle-audio] change subtitles and audio,
\\[brix-video-mpv-next-chapter] goes to the next chapter,
\\[brix-video-mpv-fullscreen] fills the screen and \\[brix-video-mpv-quit] quits;
\\[describe-mode] there lists every key (see `brix-video-mpv-mode')."
  (interactive (list (brix-video-mpv--read-source current-prefix-arg)))
  (brix-video-mpv--check-frame)
  (brix-video-mpv--ensure-module (called-interactively-p 'interactive))
  (let* ((items (brix-video-mpv-playlist-items source))
         (buffer (generate-new-buffer (brix-video-mpv--buffer-name (car items))))
         (done nil))
    (unwind-protect
        (progn
          ;; The mode first: a window takes the buffer's fringes and
          ;; scroll bars when it starts showing it.
          (with-current-buffer buffer (brix-video-mpv-mode))
          (pop-to-buffer-same-window buffer)
          (with-current-buffer buffer
            (brix-video-mpv--start-player)
            (brix-video-mpv--load-items items start))
          (setq done t))
      (unless done (kill-buffer buffer)))
    buffer))

(defun brix-video-mpv-open (source)
  "Play SOURCE in the current player buffer instead of what it plays.
SOURCE is what `brix-video-mpv-play' takes.  Outside a player buffer,
play it in a new one.  Interactively, ask for a file or directory, or
with a prefix argument for any source."
  (interactive (list (brix-video-mpv--read-source current-prefix-arg)))
  (if (not (and (derived-mode-p 'brix-video-mpv-mode) brix-video-mpv-player))
      (brix-video-mpv-play source)
    (let ((items (brix-video-mpv-playlist-items source)))
      (rename-buffer (brix-video-mpv--buffer-name (car items)) t)
      ;; `brix-video-mpv-display' changed since the player was made: a
      ;; player of the kind it asks for now.
      (unless (eq brix-video-mpv-display brix-video-mpv--display-setting)
        (brix-video-mpv--destroy)
        (brix-video-mpv--start-player))
      (brix-video-mpv--load-items items nil))
    (current-buffer)))

(defun brix-video-mpv--revert (&rest _)
  "Play the buffer's source again from the start, keeping its list."
  (brix-video-mpv--live-player)
  (let ((pos (brix-video-mpv-value "playlist-pos")))
    (cond ((and (integerp pos) (>= pos 0) (cdr (brix-video-mpv-value "playlist")))
           (brix-video-mpv-command "playlist-play-index" pos)
           (brix-video-mpv--wake))
          (brix-video-mpv--source
           (brix-video-mpv--load brix-video-mpv--source))
          (t (user-error "Nothing to play again")))))

(defun brix-video-mpv-play-again ()
  "Play the buffer's source again from the start, also after it failed."
  (interactive)
  (brix-video-mpv--revert))

(defun brix-video-mpv--act (action &optional n)
  "Carry out ACTION N times on the buffer's player.
ACTION is one of `brix-video-mpv--action-words'.  A negative N turns
frame steps around.  A buffer with nothing to play says so."
  (brix-video-mpv--player-or-error)
  (let ((n (or n 1)))
    (when (and (memq action '(frame-step frame-back)) (< n 0))
      (setq action (if (eq action 'frame-step) 'frame-back 'frame-step)
            n (- n)))
    (condition-case err
        (cond ((and (eq action 'frame-back) (> n 1))
               (brix-video-mpv-set-property "pause" t)
               (apply #'brix-video-mpv-command
                      (brix-video-mpv--action-words action n brix-video-mpv--fps)))
              ((eq action 'frame-step)
               (dotimes (_ n) (brix-video-mpv-command "frame-step")))
              (t (apply #'brix-video-mpv-command (brix-video-mpv--action-words action n))))
      (brix-video-mpv-error (message "%s" (error-message-string err)))))
  (brix-video-mpv--update-status)
  (brix-video-mpv--wake))

(defun brix-video-mpv-pause ()
  "Pause or resume; at the end, play again from the start."
  (interactive)
  (brix-video-mpv--live-player)
  (if (eq (brix-video-mpv--settled-state
           brix-video-mpv--state
           (brix-video-mpv-property "pause" 'bool)
           (brix-video-mpv-property "eof-reached" 'bool))
          'finished)
      (progn
        (brix-video-mpv--act 'restart)
        (brix-video-mpv--native-set-property brix-video-mpv-player "pause" nil)
        (brix-video-mpv--set-state 'playing)
        (brix-video-mpv--wake))
    (brix-video-mpv--act 'pause)))

(defun brix-video-mpv-seek-forward (&optional n)
  "Seek `brix-video-mpv-seek-step' seconds forward; N times as far with N."
  (interactive "p")
  (brix-video-mpv--act 'seek-forward n))

(defun brix-video-mpv-seek-backward (&optional n)
  "Seek `brix-video-mpv-seek-step' seconds back; N times as far with N."
  (interactive "p")
  (brix-video-mpv--act 'seek-backward n))

(defun brix-video-mpv-seek-forward-long (&optional n)
  "Seek `brix-video-mpv-long-seek-step' seconds forward; N times as far with N."
  (interactive "p")
  (brix-video-mpv--act 'seek-forward-long n))

(defun brix-video-mpv-seek-backward-long (&optional n)
  "Seek `brix-video-mpv-long-seek-step' seconds back; N times as far with N."
  (interactive "p")
  (brix-video-mpv--act 'seek-backward-long n))

(defun brix-video-mpv-seek-forward-exact (&optional n)
  "Seek 1 s forward, exactly; N seconds with N."
  (interactive "p")
  (brix-video-mpv--act 'seek-forward-exact n))

(defun brix-video-mpv-seek-backward-exact (&optional n)
  "Seek 1 s back, exactly; N seconds with N."
  (interactive "p")
  (brix-video-mpv--act 'seek-backward-exact n))

(defun brix-video-mpv-faster (&optional n)
  "Play faster by `brix-video-mpv-speed-step'; with N, N times."
  (interactive "p")
  (brix-video-mpv--act 'faster n))

(defun brix-video-mpv-slower (&optional n)
  "Play slower by `brix-video-mpv-speed-step'; with N, N times."
  (interactive "p")
  (brix-video-mpv--act 'slower n))

(defun brix-video-mpv-normal-speed ()
  "Play at normal speed."
  (interactive)
  (brix-video-mpv--act 'normal-speed))

(defun brix-video-mpv-frame-step (&optional n)
  "Show the next frame and pause; with N, the Nth next."
  (interactive "p")
  (brix-video-mpv--act 'frame-step n))

(defun brix-video-mpv-frame-back (&optional n)
  "Show the frame before and pause; with N, the Nth before."
  (interactive "p")
  (brix-video-mpv--act 'frame-back n))

(defun brix-video-mpv-volume-up (&optional n)
  "Turn the volume up by `brix-video-mpv-volume-step'; N times that with N."
  (interactive "p")
  (brix-video-mpv--act 'volume-up n))

(defun brix-video-mpv-volume-down (&optional n)
  "Turn the volume down by `brix-video-mpv-volume-step'; N times that with N."
  (interactive "p")
  (brix-video-mpv--act 'volume-down n))

(defun brix-video-mpv-mute ()
  "Mute or unmute."
  (interactive)
  (brix-video-mpv--act 'mute))

(defun brix-video-mpv-quit ()
  "Stop playing: destroy the player and kill the buffer."
  (interactive)
  (let ((window (get-buffer-window (current-buffer))))
    (if window
        (quit-window t window)
      (kill-buffer (current-buffer)))))

(defun brix-video-mpv--save-folder (source)
  "The folder a frame of SOURCE is saved in.
It is the video's own when SOURCE is a local file in a folder one can
write, else `brix-video-mpv-save-directory', else `default-directory'."
  (let ((folder (and source (not (string-match-p "\\`[a-zA-Z][a-zA-Z0-9+.-]*://" source))
                     (file-name-directory (expand-file-name source)))))
    (file-name-as-directory
     (if (and folder (file-directory-p folder) (file-writable-p folder))
         folder
       (expand-file-name (or brix-video-mpv-save-directory default-directory))))))

(defun brix-video-mpv--default-frame-file ()
  "A file name for a saved frame of what plays: NAME-01-02-03.250.png."
  (expand-file-name (brix-video-mpv-frame-file-name
                     (or brix-video-mpv--source "video")
                     (or (brix-video-mpv-property "time-pos" 'float) 0))
                    (brix-video-mpv--save-folder brix-video-mpv--source)))

(defun brix-video-mpv-save-frame (file)
  "Save the current frame to FILE; return FILE.
mpv writes it at the video's own size, in the format FILE's extension
names (png, jpg, webp, ...), with the subtitles shown unless
`brix-video-mpv-save-subtitles' is nil.  Interactively, the file offered
is beside the video (see `brix-video-mpv--save-folder'), named after it
and the time.  When mpv cannot, a TIFF of the picture as shown is
written instead, under FILE's name with the extension .tif."
  (interactive
   (list (let ((default (brix-video-mpv--default-frame-file)))
           (read-file-name "Save frame to: " (file-name-directory default) nil nil
                           (file-name-nondirectory default)))))
  (let* ((player (brix-video-mpv--live-player))
         (file (expand-file-name file))
         (result (brix-video-mpv--native-command
                  player (list "screenshot-to-file" file
                               (if brix-video-mpv-save-subtitles "subtitles" "video")))))
    (unless (and (eq result 0) (file-exists-p file))
      (let ((tiff (concat (file-name-sans-extension file) ".tif")))
        (unless (cond ((eq brix-video-mpv--kind 'overlay)
                       (let ((size (brix-video-mpv--fit brix-video-mpv--video-size
                                                        (or brix-video-mpv--body-size '(1280 . 720)))))
                         (brix-video-mpv--native-gpu-snapshot-tiff-file
                          player tiff (min 4096 (car size)) (min 4096 (cdr size)))))
                      ((and brix-video-mpv--frame-file (file-exists-p brix-video-mpv--frame-file))
                       (copy-file brix-video-mpv--frame-file tiff t)
                       t))
          (user-error "No frame to save"))
        (setq file tiff)))
    (message "Saved the frame to %s" (abbreviate-file-name file))
    file))

(defun brix-video-mpv-info ()
  "Show what plays: source, codec, size, rate, audio device and tracks.
Return the text."
  (interactive)
  (brix-video-mpv--live-player)
  (let* ((get #'brix-video-mpv-property)
         (codec (funcall get "video-codec" 'string))
         (w (funcall get "width" 'int)) (h (funcall get "height" 'int))
         (fps (or (funcall get "container-fps" 'float) brix-video-mpv--fps))
         (audio (funcall get "audio-codec-name" 'string))
         (duration (funcall get "duration" 'float))
         (text (concat (or brix-video-mpv--source "nothing")
                       (if codec (format "  video: %s" codec) "  no video")
                       (if (and w h) (format " %dx%d" w h) "")
                       (if (numberp fps) (format " %.3g fps" fps) "")
                       (cond (audio
                              (format "  audio: %s through %s" audio
                                      (or (funcall get "current-ao" 'string)
                                          "no audio device (silent)")))
                             (brix-video-mpv--no-audio-output
                              "  audio: through no audio device (silent)")
                             (t ""))
                       (if (numberp duration)
                           (format "  length %s" (brix-video-mpv-format-time duration))
                         "")
                       (if (eq brix-video-mpv--state 'failed)
                           (format "  (failed: %s)" brix-video-mpv--error)
                         "")
                       (let ((tracks (funcall get "track-list")))
                         (if (consp tracks)
                             (concat "\n" (brix-video-mpv--track-summary tracks))
                           "")))))
    (message "%s" text)
    text))

(provide 'brix-video-mpv)

;; Parts every player buffer has, each in a file of its own.
(require 'brix-video-mpv-playlist)
(require 'brix-video-mpv-resume)
(require 'brix-video-mpv-bookmark)
(require 'brix-video-mpv-card)
(require 'brix-video-mpv-stream)
(require 'brix-video-mpv-controls)
(require 'brix-video-mpv-log)
;;; brix-video-mpv.el ends here
