;;; notes-gui-tests.el --- taking notes on a video in a graphical Emacs  -*- lexical-binding: t -*-

;; Run by tests/gui/run-gui.sh in a graphical Emacs on a private Xvfb screen,
;; against Debian's libmpv: a note and a player side by side, driven by real
;; X keys under the notes mode's prefix.  A link inserted while the video
;; plays leaves the note selected and, followed later, seeks the same
;; player; an inserted frame shows inline in the note in the video's colour.
;; Environment as for player-gui-tests.el (BRIX_TEST_MODULE, BRIX_GUI_LISP,
;; BRIX_TEST_TMP).

;;; Code:

(setq native-comp-deferred-compilation nil)
(require 'ert)
(require 'cl-lib)
(require 'org)
(require 'brix-gui)

(defvar brix-video-mpv-module-file)
(defvar brix-video-mpv-mpv-options)
(defvar brix-video-mpv-display)
(defvar brix-video-mpv-resume)
(defvar org-id-locations-file)
(declare-function brix-video-mpv-buffers "brix-video-mpv" ())
(declare-function brix-video-mpv-position "brix-video-mpv" (&optional buffer))
(declare-function brix-video-mpv-seek-to "brix-video-mpv" (seconds &optional buffer))
(declare-function brix-video-mpv-parse-time "brix-video-mpv" (string))
(declare-function brix-video-mpv-notes-mode "brix-video-mpv-notes" (&optional arg))

(defconst brix-ngt-tmp
  (file-name-as-directory
   (expand-file-name "gui-notes" (or (getenv "BRIX_TEST_TMP") temporary-file-directory))))

(defconst brix-ngt-colour '(32 96 192)
  "The clip's one colour, which an inserted frame must show.")

(defconst brix-ngt-tolerance 40
  "Per-channel tolerance: colour conversion and chroma subsampling.")

(defun brix-ngt-clip (dir)
  "A 30 s clip of one colour in DIR, made once; return its file name."
  (let ((file (expand-file-name "lecture.mp4" dir)))
    (unless (file-exists-p file)
      (let ((part (concat file ".part.mp4")))
        (unless (eq 0 (call-process
                       "ffmpeg" nil nil nil "-nostdin" "-loglevel" "error" "-y"
                       "-f" "lavfi" "-i" (apply #'format "color=c=0x%02x%02x%02x:size=320x180:rate=25:duration=30"
                                                brix-ngt-colour)
                       "-c:v" "libx264" "-preset" "ultrafast" "-g" "25" "-pix_fmt" "yuv420p" part))
          (error "ffmpeg could not make %s" file))
        (rename-file part file t)))
    file))

(defun brix-ngt-image-rect (buffer pos)
  "Where the inline image at POS of BUFFER is on the screen: (L T W H)."
  (let* ((window (get-buffer-window buffer))
         (ov (cl-find-if (lambda (o) (overlay-get o 'org-image-overlay)) (overlays-at pos)))
         (size (image-size (overlay-get ov 'display) t))
         (xy (pos-visible-in-window-p pos window t))
         (edges (window-inside-absolute-pixel-edges window)))
    (list (+ (nth 0 edges) (car xy)) (+ (nth 1 edges) (cadr xy)) (car size) (cdr size))))

(defun brix-ngt-grid (rect)
  "Nine points spread over RECT (L T W H)."
  (cl-loop for fx in '(0.2 0.5 0.8)
           append (cl-loop for fy in '(0.2 0.5 0.8)
                           collect (list (+ (nth 0 rect) (round (* fx (nth 2 rect))))
                                         (+ (nth 1 rect) (round (* fy (nth 3 rect))))))))

(ert-deftest brix-gui-notes-link-frame-and-follow ()
  "Under C-c v, real keys insert a link and a frame while the video plays beside the note."
  (let* ((dir (file-name-as-directory (expand-file-name "note" brix-ngt-tmp)))
         (_ (when (file-directory-p dir) (delete-directory dir t)))
         (_ (make-directory dir t))
         (clip (brix-ngt-clip dir))
         (note (find-file-noselect (expand-file-name "lecture.org" dir))))
    (unwind-protect
        (progn
          (delete-other-windows)
          (switch-to-buffer note)
          (insert "#+STARTUP: inlineimages\n* The lecture\n[[video:lecture.mp4::00:00:02]]\n")
          (org-mode)
          (brix-video-mpv-notes-mode 1)
          (let ((right (split-window-right)))
            (set-window-buffer right (get-buffer-create "*scratch*")))
          ;; The first link opens the player in the other window.
          (goto-char (point-min))
          (search-forward "[[video")
          (brix-gui-send-keys '("ctrl+c" "ctrl+o") (lambda () (brix-video-mpv-buffers))
                              10 "a player")
          (let* ((player (car (brix-video-mpv-buffers)))
                 (note-window (selected-window)))
            (should (eq (window-buffer note-window) note))
            (should (get-buffer-window player))
            (should-not (eq (get-buffer-window player) note-window))
            (brix-gui-wait (lambda () (> (buffer-local-value 'brix-video-mpv-frames-shown player) 3))
                           20 "frames in the player")
            (brix-gui-wait (lambda () (> (or (brix-video-mpv-position player) 0) 3)) 10
                           "playing past 3 s")
            ;; C-c v l: a link to now, the note still selected.
            (goto-char (point-max))
            (brix-gui-send-keys '("ctrl+c" "v" "l")
                                (lambda () (with-current-buffer note
                                             (save-excursion
                                               (goto-char (point-min))
                                               (forward-line 3)
                                               (looking-at ".*\\[\\[video:lecture\\.mp4::\\(00:00:[0-9.]+\\)\\]"))))
                                10 "a link in the note")
            (let ((linked (brix-video-mpv-parse-time (match-string 1))))
              (should (> linked 3))
              (should (eq (selected-window) note-window))
              (should (eq (window-buffer note-window) note))
              ;; Later, the video elsewhere: following the link seeks the same player.
              (brix-video-mpv-seek-to 20 player)
              (brix-gui-wait (lambda () (> (or (brix-video-mpv-position player) 0) 19)) 10
                             "the seek to 20 s")
              (goto-char (point-min))
              (forward-line 3)
              (search-forward "[[video")
              (brix-gui-send-keys '("ctrl+c" "ctrl+o")
                                  (lambda () (let ((pos (brix-video-mpv-position player)))
                                               (and pos (< (abs (- pos linked)) 1.0))))
                                  10 "the player back at the link's time")
              (should (equal (brix-video-mpv-buffers) (list player)))
              (should (eq (selected-window) note-window)))
            ;; C-c v i: the frame, saved in the entry's attachment folder and shown inline.
            (goto-char (point-max))
            (insert "\n")
            ;; A marker: the entry gets an ID (its attachment folder) above.
            (let ((start (point-marker)))
              (brix-gui-send-keys '("ctrl+c" "v" "i")
                                  (lambda () (cl-find-if (lambda (o) (overlay-get o 'org-image-overlay))
                                                         (overlays-in start (point-max))))
                                  15 "the frame shown inline")
              (should (string-match "\\`\\[\\[file:\\(data/[^]]+/lecture-00-00-[0-9.-]+\\.png\\)\\]\\] \\[\\[video:lecture\\.mp4::"
                                    (buffer-substring-no-properties start (point-max))))
              (should (file-exists-p (expand-file-name (match-string 1 (buffer-substring-no-properties
                                                                      start (point-max)))
                                                       dir)))
              (redisplay t)
              (let* ((rect (brix-ngt-image-rect note start))
                     (shot (brix-gui-screenshot))
                     (points (brix-ngt-grid rect)))
                (should (equal (nthcdr 2 rect) '(320 180)))
                (dolist (p points)
                  (should (equal (list p (brix-gui-colour-near-p
                                          (brix-gui-pixel shot (car p) (cadr p))
                                          brix-ngt-colour brix-ngt-tolerance))
                                 (list p t))))))))
      (dolist (b (brix-video-mpv-buffers)) (kill-buffer b))
      (with-current-buffer note (set-buffer-modified-p nil))
      (kill-buffer note)
      (delete-other-windows))))

(defun brix-ngt-run ()
  "Set up, run this suite and exit Emacs with its status."
  (brix-gui-log-to-stderr)
  (brix-gui-use-package 'brix-video-mpv-notes)
  (setq brix-video-mpv-resume nil
        inhibit-startup-screen t
        use-dialog-box nil
        frame-resize-pixelwise t
        org-id-locations-file (expand-file-name "org-id-locations" brix-ngt-tmp))
  (menu-bar-mode -1)
  (tool-bar-mode -1)
  (set-frame-size (selected-frame) 1000 640 t)
  (brix-gui-run-tests-and-exit))

(brix-gui-run-at-startup #'brix-ngt-run)

;;; notes-gui-tests.el ends here
