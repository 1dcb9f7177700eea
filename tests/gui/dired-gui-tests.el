;;; dired-gui-tests.el --- playing from Dired in a graphical Emacs  -*- lexical-binding: t -*-

;; Run by tests/gui/run-gui.sh in a graphical Emacs on a private Xvfb screen,
;; against Debian's libmpv: two clips marked in Dired play as a list in
;; another window while Dired stays selected, and `n' in the player (a real
;; X key) plays the Dired buffer's next file.  Environment as for
;; player-gui-tests.el (BRIX_TEST_MODULE, BRIX_GUI_LISP, BRIX_TEST_TMP).

;;; Code:

(setq native-comp-deferred-compilation nil)
(require 'ert)
(require 'cl-lib)
(require 'dired)
(require 'brix-gui)

(defvar brix-video-mpv-module-file)
(defvar brix-video-mpv-mpv-options)
(defvar brix-video-mpv-display)
(defvar brix-video-mpv-resume)
(declare-function brix-video-mpv-source "brix-video-mpv" (&optional buffer))
(declare-function brix-video-mpv-playlist-entries "brix-video-mpv-playlist" (&optional buffer))

(defconst brix-dgt-tmp
  (file-name-as-directory
   (expand-file-name "gui-dired" (or (getenv "BRIX_TEST_TMP") temporary-file-directory))))

(defun brix-dgt-clips ()
  "A folder of three small clips, a.mp4 to c.mp4, made once; return the folder."
  (let ((dir (expand-file-name "clips" brix-dgt-tmp)))
    (make-directory dir t)
    (cl-loop for (name colour) in '(("a.mp4" "red") ("b.mp4" "lime") ("c.mp4" "blue"))
             for file = (expand-file-name name dir)
             unless (file-exists-p file)
             do (let ((part (concat file ".part.mp4")))
                  (unless (eq 0 (call-process
                                 "ffmpeg" nil nil nil "-nostdin" "-loglevel" "error" "-y"
                                 "-f" "lavfi" "-i" (format "color=c=%s:size=320x180:rate=25:duration=20"
                                                           colour)
                                 "-c:v" "libx264" "-preset" "ultrafast" "-pix_fmt" "yuv420p" part))
                    (error "ffmpeg could not make %s" file))
                  (rename-file part file t)))
    (write-region "not media\n" nil (expand-file-name "notes.txt" dir) nil 'silent)
    dir))

(defun brix-dgt-players ()
  "The live player buffers."
  (cl-remove-if-not (lambda (b) (eq (buffer-local-value 'major-mode b) 'brix-video-mpv-mode))
                    (buffer-list)))

(ert-deftest brix-gui-dired-plays-marked-files ()
  "Two marked clips (and a marked text file left out) play as a list in the other window, Dired stays selected,
and `n' in the player plays Dired's next file."
  (let* ((dir (brix-dgt-clips))
         (dired-buffer (dired-noselect dir)))
    (unwind-protect
        (progn
          (delete-other-windows)
          (switch-to-buffer dired-buffer)
          (dired-goto-file (expand-file-name "a.mp4" dir))
          (dired-mark 2)
          ;; A file that is no media, marked too, is left out of the list.
          (dired-goto-file (expand-file-name "notes.txt" dir))
          (dired-mark 1)
          (dired-goto-file (expand-file-name "a.mp4" dir))
          (should (equal (mapcar #'file-name-nondirectory (dired-get-marked-files))
                         '("a.mp4" "b.mp4" "notes.txt")))
          ;; The key a user binds, typed as a real X key.
          (local-set-key (kbd "C-c v") #'brix-video-mpv-dired-play)
          (brix-gui-send-keys '("ctrl+c" "v") (lambda () (brix-dgt-players)) 10 "a player")
          (let* ((player (car (brix-dgt-players)))
                 (window (get-buffer-window player)))
            (should window)
            (should (eq (window-buffer (selected-window)) dired-buffer))
            (should-not (eq window (selected-window)))
            (brix-gui-wait (lambda () (= (length (brix-video-mpv-playlist-entries player)) 2))
                           10 "a list of two")
            (brix-gui-wait (lambda () (> (buffer-local-value 'brix-video-mpv-frames-shown player) 3))
                           20 "frames in the player")
            (should (string-match-p "a\\.mp4" (buffer-name player)))
            ;; n in the player: Dired's next file, b.mp4, then c.mp4 (not marked).
            (select-window window)
            (brix-gui-send-keys '("n") (lambda () (equal (brix-video-mpv-source player)
                                                         (expand-file-name "b.mp4" dir)))
                                10 "b.mp4 after n")
            (brix-gui-send-keys '("n") (lambda () (equal (brix-video-mpv-source player)
                                                         (expand-file-name "c.mp4" dir)))
                                10 "c.mp4 after n")
            (brix-gui-wait (lambda () (string-match-p "c\\.mp4" (buffer-name player)))
                           10 "the buffer's name to follow")
            (should (equal (with-current-buffer dired-buffer (dired-get-filename))
                           (expand-file-name "c.mp4" dir)))
            (brix-gui-send-keys '("p") (lambda () (equal (brix-video-mpv-source player)
                                                         (expand-file-name "b.mp4" dir)))
                                10 "b.mp4 after p")
            (brix-gui-wait (lambda () (> (buffer-local-value 'brix-video-mpv-frames-shown player) 3))
                           20 "frames after p")))
      (dolist (b (brix-dgt-players)) (kill-buffer b))
      (kill-buffer dired-buffer)
      (delete-other-windows))))

(defun brix-dgt-run ()
  "Set up, run this suite and exit Emacs with its status."
  (brix-gui-log-to-stderr)
  (brix-gui-use-package 'brix-video-mpv-dired)
  (setq brix-video-mpv-resume nil
        inhibit-startup-screen t
        use-dialog-box nil)
  (brix-gui-run-tests-and-exit))

(brix-gui-run-at-startup #'brix-dgt-run)

;;; dired-gui-tests.el ends here
