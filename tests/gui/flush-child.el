;;; flush-child.el --- a child Emacs that shows pictures in two frames  -*- lexical-binding: t -*-

;; Started by the graphical tests (player-gui-tests.el) in a graphical Emacs
;; of its own on the same display, so that a crash ends only this Emacs.  It
;; shows a player buffer in two frames, the second one over the first one's
;; picture, writes the two frames' X window ids to $BRIX_FLUSH_IDS, goes on
;; showing pictures for $BRIX_FLUSH_SECONDS less two, kills the buffer, and
;; two seconds later exits with status 0 (3 when no picture showed).
;; Meanwhile the test raises the frames in turn, so that Emacs handles
;; Expose events between the pictures it shows.
;; $BRIX_FLUSH_MODE is `module': a player of the module plays a test
;; pattern as software frames; or `lisp': no module, a 50 Hz Lisp timer
;; shows TIFF files ($BRIX_FLUSH_TIFFS, separated by colons) through the
;; package's own frame display.

;;; Code:

(setq native-comp-deferred-compilation nil)
(require 'cl-lib)
(add-to-list 'load-path (getenv "BRIX_GUI_LISP"))
(require 'brix-video-mpv)

(defvar brix-flush-shown 0 "Pictures shown by the Lisp timer.")

(defun brix-flush-exit (status)
  "Leave Emacs with STATUS, whatever is running."
  (let ((kill-emacs-query-functions nil) (confirm-kill-processes nil))
    (kill-emacs status)))

(defun brix-flush-lisp-buffer ()
  "A player buffer without a player, shown by a Lisp timer; return it."
  (let ((files (split-string (getenv "BRIX_FLUSH_TIFFS") ":" t))
        (buffer (get-buffer-create "*video: lisp*")))
    (with-current-buffer buffer
      (brix-video-mpv-mode)
      (setq brix-video-mpv--frame-size '(320 . 180)
            brix-video-mpv--margins '(0 . 0)))
    (run-with-timer 0.02 0.02
                    (lambda ()
                      (when (buffer-live-p buffer)
                        (with-current-buffer buffer
                          (setq brix-flush-shown (1+ brix-flush-shown))
                          (brix-video-mpv--show-frame
                           (nth (% brix-flush-shown (length files)) files)
                           brix-flush-shown (selected-frame))))))
    (switch-to-buffer buffer)
    buffer))

(defun brix-flush-run ()
  "Show pictures in two frames for a while, then exit."
  (setq frame-resize-pixelwise t)
  (menu-bar-mode -1) (tool-bar-mode -1) (scroll-bar-mode -1)
  (set-frame-position (selected-frame) 0 0)
  (set-frame-size (selected-frame) 640 480 t)
  (let* ((mode (getenv "BRIX_FLUSH_MODE"))
         (buffer (if (equal mode "lisp")
                     (brix-flush-lisp-buffer)
                   (setq brix-video-mpv-module-file (getenv "BRIX_TEST_MODULE")
                         brix-video-mpv-mpv-options '(("ao" . "null"))
                         brix-video-mpv-display 'software)
                   (brix-video-mpv-play "av://lavfi:testsrc2=size=640x360:rate=50")))
         (first (selected-frame))
         (second (make-frame '((left . 120) (top . 100) (width . 50) (height . 20)
                               (menu-bar-lines . 0) (tool-bar-lines . 0)))))
    (with-selected-frame second (switch-to-buffer buffer))
    (redisplay t)
    (with-temp-file (getenv "BRIX_FLUSH_IDS")
      (insert (frame-parameter first 'outer-window-id) " "
              (frame-parameter second 'outer-window-id) "\n"))
    ;; Two seconds before the end the buffer goes, and its pictures with it.
    (run-with-timer (- (string-to-number (getenv "BRIX_FLUSH_SECONDS")) 2) nil
                    (lambda ()
                      (setq brix-flush-shown
                            (+ brix-flush-shown
                               (buffer-local-value 'brix-video-mpv-frames-shown buffer)))
                      (kill-buffer buffer)))
    (run-with-timer (string-to-number (getenv "BRIX_FLUSH_SECONDS")) nil
                    (lambda () (brix-flush-exit (if (> brix-flush-shown 10) 0 3))))))

(add-hook 'emacs-startup-hook
          (lambda () (run-with-timer 0.1 nil
                                     (lambda ()
                                       (condition-case err (brix-flush-run)
                                         (error (message "flush-child: %S" err)
                                                (brix-flush-exit 2)))))))

;;; flush-child.el ends here
