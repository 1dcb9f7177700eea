;;; stress.el --- many players against the system's libmpv in one Emacs  -*- lexical-binding: t -*-

;; Usage (as `make stress' runs it):
;;   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=65536:glibc.malloc.arena_max=2 \
;;   BRIX_VIDEO_MPV_LIBRARY= emacs --batch -Q --module-assertions -l scripts/stress.el \
;;          -f brix-stress-run-and-exit MODULE.so
;;
;; For BRIX_STRESS_SECONDS seconds (default 75) this keeps a handful of
;; players alive, each playing a lavfi test source, and at random moments
;; creates new ones, starts their frame workers (paced or not), takes and
;; resizes frames, draws frames synchronously, polls events, destroys players
;; or drops them to the garbage collector (forced now and then).  Every frame
;; a take names must be a complete TIFF of a size that player was given.
;; At the end it checks that nothing is left: no ring file, no thread beyond
;; those there before the first player, resident memory near where it started.
;; Prints one summary line; exits 0 only when every check held (a crash of
;; course exits otherwise).  The random seed is printed, and BRIX_STRESS_SEED
;; replays a run.

;;; Code:

(require 'cl-lib)

(defconst brix-stress-source "av://lavfi:testsrc2=size=320x240:rate=60"
  "An endless synthetic video; its frames come at 60 per second.")

(defconst brix-stress-options '(("ao" . "null") ("hwdec" . "no"))
  "Extra mpv options: no audio device, no hardware decoder probing.")

(defconst brix-stress-sizes '((320 . 240) (160 . 120) (64 . 48) (97 . 31) (1 . 1) (640 . 360))
  "The frame sizes chosen from: odd widths, a tiny one, one larger than the source.")

(defconst brix-stress-rates '(nil 0 15 30 60 120 500)
  "Frame-rate arguments of async-start: none, and values in and out of range.")

(defvar brix-stress-live-limit 5
  "Most players alive at once (they all decode on a 2-core machine).")

(cl-defstruct (brix-stress-player (:constructor brix-stress-player-new))
  obj prefix worker sizes (frames 0))

(defvar brix-stress-stats nil "Counters of the run: an alist (NAME . COUNT).")

(defun brix-stress-count (name &optional n)
  (let ((cell (assq name brix-stress-stats)))
    (if cell (setcdr cell (+ (cdr cell) (or n 1)))
      (push (cons name (or n 1)) brix-stress-stats))))

(defun brix-stress-stat (name) (or (cdr (assq name brix-stress-stats)) 0))

(defvar brix-stress-base-threads 0 "Threads of the process before the run.")

(defvar brix-stress-failures nil "Messages of checks that failed, newest first.")

(defun brix-stress-fail (fmt &rest args)
  (let ((msg (apply #'format fmt args)))
    (push msg brix-stress-failures)
    (message "stress: FAIL %s" msg)))

(defun brix-stress-threads ()
  "The number of threads of this process."
  (length (directory-files "/proc/self/task" nil "\\`[0-9]+\\'")))

(defun brix-stress-rss-kb ()
  "Resident memory of this process in kB."
  (with-temp-buffer
    (insert-file-contents "/proc/self/status")
    (if (re-search-forward "^VmRSS:[ \t]+\\([0-9]+\\) kB" nil t)
        (string-to-number (match-string 1))
      0)))

(defun brix-stress-u16 (s i) (logior (aref s i) (ash (aref s (1+ i)) 8)))
(defun brix-stress-u32 (s i)
  (logior (brix-stress-u16 s i) (ash (brix-stress-u16 s (+ i 2)) 16)))

(defun brix-stress-tiff-size (bytes)
  "(W . H) of the module's little-endian TIFF BYTES, or nil when it is not one."
  (when (and (>= (length bytes) 128) (string-prefix-p "II*\0" bytes))
    (let* ((ifd (brix-stress-u32 bytes 4))
           (n (if (< (+ ifd 2) (length bytes)) (brix-stress-u16 bytes ifd) 0))
           w h)
      (dotimes (k n)
        (let* ((e (+ ifd 2 (* 12 k)))
               (tag (brix-stress-u16 bytes e))
               (type (brix-stress-u16 bytes (+ e 2)))
               (value (if (= type 3) (brix-stress-u16 bytes (+ e 8)) (brix-stress-u32 bytes (+ e 8)))))
          (pcase tag (256 (setq w value)) (257 (setq h value)))))
      (and w h (cons w h)))))

(defun brix-stress-file-bytes (file)
  (with-temp-buffer
    (set-buffer-multibyte nil)
    (insert-file-contents-literally file)
    (buffer-string)))

(defun brix-stress-check-tiff (bytes player what)
  "BYTES must be a complete TIFF of one of PLAYER's sizes."
  (let ((size (brix-stress-tiff-size bytes)))
    (cond ((null size) (brix-stress-fail "%s: not a TIFF (%d bytes)" what (length bytes)))
          ((/= (length bytes) (+ 128 (* 3 (car size) (cdr size))))
           (brix-stress-fail "%s: %dx%d TIFF of %d bytes: incomplete"
                             what (car size) (cdr size) (length bytes)))
          ((not (member size (brix-stress-player-sizes player)))
           (brix-stress-fail "%s: size %S never asked for" what size)))))

(defun brix-stress-pick (list) (nth (random (length list)) list))

(defun brix-stress-create (dir serial)
  "A new playing player with a ring prefix in DIR, or nil."
  (let ((obj (brix-video-mpv--native-create brix-stress-options)))
    (if (not obj)
        (progn (brix-stress-fail "create #%d answered nil" serial) nil)
      (brix-stress-count 'created)
      (unless (eql 0 (brix-video-mpv--native-command obj (list "loadfile" brix-stress-source)))
        (brix-stress-fail "loadfile refused"))
      (brix-stress-player-new :obj obj :prefix (expand-file-name (format "p%d" serial) dir)))))

(defun brix-stress-start (p)
  (let ((size (brix-stress-pick brix-stress-sizes))
        (rate (brix-stress-pick brix-stress-rates)))
    (push size (brix-stress-player-sizes p))
    (if (eq (if rate
                (brix-video-mpv--native-async-start (brix-stress-player-obj p) (brix-stress-player-prefix p)
                                                    (car size) (cdr size) rate)
              (brix-video-mpv--native-async-start (brix-stress-player-obj p) (brix-stress-player-prefix p)
                                                  (car size) (cdr size)))
            t)
        (progn (setf (brix-stress-player-worker p) t) (brix-stress-count 'started))
      (brix-stress-fail "async-start answered nil"))))

(defun brix-stress-take (p)
  (let ((got (brix-video-mpv--native-async-take (brix-stress-player-obj p))))
    (when got
      (brix-stress-count 'takes)
      (pcase-let ((`(,slot ,path ,frames) got))
        (unless (and (<= 0 slot 11)
                     (equal path (format "%s-%d.tif" (brix-stress-player-prefix p) slot)))
          (brix-stress-fail "take named %S for slot %S" path slot))
        (unless (> frames (brix-stress-player-frames p))
          (brix-stress-fail "take's frame count went from %d to %d" (brix-stress-player-frames p) frames))
        (setf (brix-stress-player-frames p) frames)
        ;; The taken file is never rewritten before two more takes: read it now.
        (if (file-exists-p path)
            (brix-stress-check-tiff (brix-stress-file-bytes path) p "taken file")
          (brix-stress-fail "taken file %s is missing" path))))))

(defun brix-stress-resize (p)
  (let ((size (brix-stress-pick brix-stress-sizes)))
    (push size (brix-stress-player-sizes p))
    (if (eq (brix-video-mpv--native-async-resize (brix-stress-player-obj p) (car size) (cdr size)) t)
        (brix-stress-count 'resizes)
      (brix-stress-fail "async-resize answered nil"))))

(defun brix-stress-render (p)
  "A synchronous frame: refused while the worker runs, else a TIFF."
  (let* ((size (brix-stress-pick brix-stress-sizes))
         (bytes (brix-video-mpv--native-render-tiff (brix-stress-player-obj p) (car size) (cdr size))))
    (cond ((brix-stress-player-worker p)
           (when bytes (brix-stress-fail "render-tiff drew while the worker runs")))
          (bytes
           (brix-stress-count 'renders)
           (push size (brix-stress-player-sizes p))
           (brix-stress-check-tiff bytes p "render-tiff"))
          (t (brix-stress-count 'renders-early)))))  ; nothing decoded yet

(defun brix-stress-tif-files (dir)
  (directory-files dir nil "\\.tif\\'"))

;; Players dropped to the collector, held weakly: those still here after the
;; collections are the ones the collector did not free.
(defvar brix-stress-dropped (make-hash-table :test 'eq :weakness 'key))

(defun brix-stress-drop (p)
  (puthash (brix-stress-player-obj p) (brix-stress-player-prefix p) brix-stress-dropped)
  ;; Only the weak table knows the player now.
  (setf (brix-stress-player-obj p) nil)
  (brix-stress-count 'dropped))

(defun brix-stress-end (p)
  "End player P: destroy it, or drop it to the garbage collector."
  (if (< (random 2) 1)
      (progn (brix-video-mpv--native-destroy (brix-stress-player-obj p))
             (brix-stress-count 'destroyed))
    (brix-stress-drop p)))

(defvar brix-stress-dir nil "Directory of the ring files.")
(defvar brix-stress-serial 0 "Number of the last player made.")
(defvar brix-stress-rss nil "Resident memory in kB at each checkpoint, newest first.")

(defun brix-stress-warm-up ()
  "One player first, so that libmpv is loaded and whatever it keeps for the
whole process exists before the threads are counted."
  (let ((p (brix-stress-create brix-stress-dir (cl-incf brix-stress-serial))))
    (brix-stress-start p)
    (sleep-for 0.5)
    (brix-stress-take p)
    (brix-video-mpv--native-destroy (brix-stress-player-obj p)))
  (garbage-collect)
  (setq brix-stress-base-threads (brix-stress-threads))
  (push (brix-stress-rss-kb) brix-stress-rss))

(defun brix-stress-scrub (depth)
  "Recurse DEPTH deep with throwaway values, overwriting the dead stack that
the churn left, where stale player pointers could keep players alive."
  (let ((junk (make-list 8 depth)))
    (if (> depth 0) (car (list (brix-stress-scrub (1- depth)) junk)) junk)))

(defvar brix-stress-held 0
  "Dropped players that the collector still saw after all collections.")

(defun brix-stress-collect-all ()
  "Collect until every dropped player is gone and the threads are back
\(at most 10 seconds); then note the resident memory.  Emacs scans its
stack conservatively, so a stale word there may keep a dropped player
alive: a few such players are destroyed here instead, and counted."
  (brix-stress-scrub 300)
  (let ((deadline (+ (float-time) 10)))
    (garbage-collect)
    (while (and (or (> (hash-table-count brix-stress-dropped) 0)
                    (> (brix-stress-threads) brix-stress-base-threads))
                (< (float-time) deadline))
      (sleep-for 0.05)
      (garbage-collect)))
  (let ((held nil))
    (maphash (lambda (obj _) (push obj held)) brix-stress-dropped)
    (setq brix-stress-held (+ brix-stress-held (length held)))
    (when (> (length held) 2)
      (brix-stress-fail "%d dropped players never collected" (length held)))
    (dolist (obj held)
      (brix-video-mpv--native-destroy obj)
      (remhash obj brix-stress-dropped)))
  (push (brix-stress-rss-kb) brix-stress-rss))

(defun brix-stress-churn (seconds)
  "Create, work and end players for SECONDS; every player is ended on return."
  (let ((live nil))
    (let ((deadline (+ (float-time) seconds)))
      (while (< (float-time) deadline)
        (let ((roll (random 100))
              (p (and live (brix-stress-pick live))))
          (cond
           ((or (null live) (and (< roll 20) (< (length live) brix-stress-live-limit)))
            (let ((new (brix-stress-create brix-stress-dir (cl-incf brix-stress-serial))))
              (when new
                (when (< (random 100) 80) (brix-stress-start new))
                (push new live))))
           ((< roll 30) (setq live (delq p live)) (brix-stress-end p))
           ((< roll 33) (garbage-collect) (brix-stress-count 'collections))
           ((< roll 60) (if (brix-stress-player-worker p) (brix-stress-take p) (brix-stress-start p)))
           ((< roll 68) (when (brix-stress-player-worker p) (brix-stress-resize p)))
           ((< roll 80) (brix-stress-render p))
           (t (brix-stress-count 'events
                                 (length (brix-video-mpv--native-poll-events (brix-stress-player-obj p))))))
          (when (< (random 4) 1) (sleep-for (/ (random 30) 1000.0))))))
    (while live
      (let ((p (car live)))
        (setcar live nil)
        (setq live (cdr live))
        (brix-stress-end p)))
    nil))

(defun brix-stress-finish (seed seconds)
  "Check that nothing is left, print the summary; non-nil when all held.
The memory check compares the end with the middle of the run: the C
library keeps freed memory for reuse, so the first half raises resident
memory to the level that many concurrent players need, and a leak shows
as further growth in the second half, which makes as many players again.
\(`make stress' also has the C library hand large blocks back at once and
use few arenas, through GLIBC_TUNABLES, so that resident memory follows
what is live.)"
  (pcase-let* ((`(,end ,mid ,start) brix-stress-rss)
               (threads (brix-stress-threads))
               (left (brix-stress-tif-files brix-stress-dir))
               (bound (+ mid (max 32768 (/ mid 10)))))
    (when left (brix-stress-fail "%d ring files left, e.g. %s" (length left) (car left)))
    (when (> threads (+ brix-stress-base-threads 1))
      (brix-stress-fail "%d threads at the end, %d before" threads brix-stress-base-threads))
    (when (> end bound)
      (brix-stress-fail "resident memory grew from %d kB to %d kB in the second half (bound %d)" mid end bound))
    (delete-directory brix-stress-dir t)
    (message "stress: %s seed %s, %ds: %d players (%d destroyed, %d dropped to GC of which %d held by its stack scan, %d collections), %d workers, %d takes, %d resizes, %d sync renders, %d events; threads %d -> %d; rss %d / %d / %d MB (start / middle / end); ring files left %d"
             (if brix-stress-failures "FAILED" "ok") seed seconds
             (brix-stress-stat 'created) (brix-stress-stat 'destroyed) (brix-stress-stat 'dropped)
             brix-stress-held (brix-stress-stat 'collections) (brix-stress-stat 'started) (brix-stress-stat 'takes)
             (brix-stress-stat 'resizes) (brix-stress-stat 'renders) (brix-stress-stat 'events)
             brix-stress-base-threads threads (/ start 1024) (/ mid 1024) (/ end 1024) (length left))
    (null brix-stress-failures)))

(defun brix-stress-run-and-exit ()
  "Run the stress on the module named by the first remaining command-line argument."
  (let* ((module (expand-file-name (pop command-line-args-left)))
         (seconds (max 1 (string-to-number (or (getenv "BRIX_STRESS_SECONDS") "75"))))
         (seed (or (getenv "BRIX_STRESS_SEED") (format "%d" (random 1000000)))))
    (module-load module)
    (random seed)
    (setq brix-stress-dir (make-temp-file "brix-stress-" t))
    (brix-stress-warm-up)
    ;; Each half returns before its collections, so that none of its frames
    ;; still holds a player on the stack that the collector scans.
    (brix-stress-churn (/ seconds 2.0))
    (brix-stress-collect-all)
    (brix-stress-churn (/ seconds 2.0))
    (brix-stress-collect-all)
    (kill-emacs (if (brix-stress-finish seed seconds) 0 1))))

;;; stress.el ends here
