;;; lists-real-tests.el --- lists, resume, audio and URLs against Debian's libmpv  -*- lexical-binding: t -*-

;; Media made with ffmpeg in a scratch folder: a directory of three short
;; clips played through to the end (with > and <), a two-minute clip left
;; at 70 s and played again, an audio file with tags, and a clip served by
;; a loopback HTTP server (and a URL to a closed port).  Batch Emacs shows
;; no images, so the tests pretend that it does and stub `image-flush'.

;;; Code:

(require 'brix-test)
(require 'brix-video-mpv)

(defun brix-lsr-ffmpeg (file &rest args)
  "Make FILE with ffmpeg ARGS (inputs and codecs), unless it exists; return FILE."
  (unless (file-exists-p file)
    (let ((part (concat (file-name-sans-extension file) ".part." (file-name-extension file))))
      (unless (eq 0 (apply #'call-process "ffmpeg" nil nil nil "-nostdin" "-loglevel" "error" "-y"
                           (append args (list part))))
        (error "ffmpeg could not make %s" file))
      (rename-file part file t)))
  file)

(defun brix-lsr-clip (file seconds &optional colour)
  "A small seekable clip FILE of SECONDS, in COLOUR (default a test pattern)."
  (brix-lsr-ffmpeg file "-f" "lavfi" "-i"
                   (if colour
                       (format "color=c=%s:size=64x36:rate=10:duration=%s" colour seconds)
                     (format "testsrc2=size=64x36:rate=10:duration=%s" seconds))
                   "-c:v" "libx264" "-preset" "ultrafast" "-g" "10" "-pix_fmt" "yuv420p"))

(defun brix-lsr-name-p (regexp)
  "Non-nil when the current buffer's name matches REGEXP."
  (string-match-p regexp (buffer-name)))

(ert-deftest brix-lists-real-directory-plays-through ()
  "A directory of three clips plays them in order; > and < move, the buffer's
name and source follow the item, and the end of the last one finishes the buffer."
  (let ((dir (brix-test-make-dir "lists-real-dir")))
    (brix-lsr-clip (expand-file-name "1-red.mp4" dir) 1.5 "red")
    (brix-lsr-clip (expand-file-name "2-green.mp4" dir) 1.5 "green")
    (brix-lsr-clip (expand-file-name "3-blue.mp4" dir) 1.5 "blue")
    (write-region "not media" nil (expand-file-name "notes.txt" dir))
    (let ((brix-video-mpv-resume nil))
      (brix-test-with-real-buffer buf dir
        (should (brix-lsr-name-p "1-red"))
        (should (brix-test-wait-until (equal (brix-video-mpv-playlist-position) 0) 10))
        (should (= (length (brix-video-mpv-playlist-entries)) 3))
        (call-interactively (key-binding ">"))
        (should (brix-test-wait-until (brix-lsr-name-p "\\`\\*video: 2-green\\.mp4\\*") 10))
        (should (equal (brix-video-mpv-source) (expand-file-name "2-green.mp4" dir)))
        ;; libmpv reports the list's position apart from the path.
        (should (brix-test-wait-until (string-match-p "\\[2/3\\]" (or mode-line-process "")) 5))
        (call-interactively (key-binding "<"))
        (should (brix-test-wait-until (brix-lsr-name-p "\\`\\*video: 1-red\\.mp4\\*") 10))
        ;; Then on through the list by itself, to finished at the end of the last.
        (should (brix-test-wait-until (eq (brix-video-mpv-state) 'finished) 20))
        (should (brix-lsr-name-p "3-blue"))
        (should (equal (brix-video-mpv-source) (expand-file-name "3-blue.mp4" dir)))
        (should (> brix-video-mpv-frames-shown 10))
        ;; It stays finished.
        (should-not (brix-test-wait-until (not (eq (brix-video-mpv-state) 'finished)) 0.5))))))

(ert-deftest brix-lists-real-list-buffer-moves-and-removes ()
  "The list buffer's keys reorder and shorten libmpv's own list."
  (let ((dir (brix-test-make-dir "lists-real-order"))
        (brix-video-mpv-resume nil))
    (dolist (name '("a.mp4" "b.mp4" "c.mp4"))
      (brix-lsr-clip (expand-file-name name dir) 10))
    (brix-test-with-real-buffer buf dir
      (let ((names (lambda ()
                     (mapcar (lambda (e) (file-name-nondirectory (cdr (assoc "filename" e))))
                             (with-current-buffer buf (brix-video-mpv-property "playlist"))))))
        (should (brix-test-wait-until (= (length (brix-video-mpv-playlist-entries)) 3) 10))
        (let ((list (save-window-excursion (brix-video-mpv-playlist))))
          (unwind-protect
              (with-current-buffer list
                (goto-char (point-min))
                (brix-video-mpv-playlist-move-down)
                (should (equal (funcall names) '("b.mp4" "a.mp4" "c.mp4")))
                (should (= (tabulated-list-get-id) 1))
                (brix-video-mpv-playlist-move-down)
                (should (equal (funcall names) '("b.mp4" "c.mp4" "a.mp4")))
                (brix-video-mpv-playlist-move-up)
                (should (equal (funcall names) '("b.mp4" "a.mp4" "c.mp4")))
                (goto-char (point-min))
                (brix-video-mpv-playlist-remove-item)
                (should (equal (funcall names) '("a.mp4" "c.mp4")))
                ;; The buffer follows the list.
                (should (brix-test-wait-until (= (length tabulated-list-entries) 2) 10)))
            (kill-buffer list)))))))

(ert-deftest brix-lists-real-resume-after-quit ()
  "A clip quit at 70 s starts at 70 s when played again."
  (let* ((dir (brix-test-make-dir "lists-real-resume"))
         (clip (brix-lsr-clip (expand-file-name "two-minutes.mp4" dir) 120))
         (brix-video-mpv-resume-file (expand-file-name "positions.eld" dir))
         (brix-video-mpv-resume 'ask)
         (asked nil))
    (when (file-exists-p brix-video-mpv-resume-file) (delete-file brix-video-mpv-resume-file))
    (cl-letf (((symbol-function 'y-or-n-p) (lambda (prompt) (push prompt asked) t)))
      (brix-test-with-real-buffer buf clip
        (should (brix-test-wait-until (numberp (brix-video-mpv-position)) 10))
        (brix-video-mpv-seek-to 70)
        (should (brix-test-wait-until (> (or (brix-video-mpv-value "time-pos") 0) 70) 10))
        (brix-video-mpv-pause)
        (call-interactively (key-binding "q"))
        (should-not (buffer-live-p buf)))
      (should-not asked)
      (let ((saved (brix-video-mpv-saved-position clip)))
        (should (and saved (< 69.5 saved 72))))
      (brix-test-with-real-buffer buf clip
        (should (equal asked '("Resume two-minutes.mp4 at 1:10? ")))
        ;; The first position libmpv reports is there, not at 0.
        (let ((first (brix-test-wait-until (brix-video-mpv-position) 10)))
          (should (< 69 first 73)))))))

(ert-deftest brix-lists-real-bookmark ()
  "A bookmark set in a player plays its source from that time once the player is gone,
and seeks the player that plays it when there is one."
  (require 'bookmark)
  (let* ((dir (brix-test-make-dir "lists-real-bookmark"))
         (clip (brix-lsr-clip (expand-file-name "marked.mp4" dir) 30))
         (bookmark-default-file (expand-file-name "bookmarks" dir))
         (bookmark-alist nil)
         (bookmark-save-flag nil)
         (brix-video-mpv-resume nil))
    (brix-test-with-real-buffer buf clip
      (should (brix-test-wait-until (numberp (brix-video-mpv-position)) 10))
      (brix-video-mpv-seek-to 12)
      (should (brix-test-wait-until (> (or (brix-video-mpv-position) 0) 12) 10))
      (brix-video-mpv-pause)
      (should (brix-test-wait-until (brix-video-mpv-paused-p) 5))
      (bookmark-set "talk")
      (should (string-prefix-p "0:12" (brix-video-mpv-format-time
                                       (bookmark-prop-get "talk" 'brix-video-mpv-time)))))
    (cl-letf (((symbol-function 'display-images-p) (lambda (&rest _) t))
              ((symbol-function 'image-flush) #'ignore))
      (let ((brix-video-mpv-display 'software)
            (brix-video-mpv-mpv-options '(("ao" . "null"))))
        (save-window-excursion (bookmark-jump "talk")))
      (let ((buf (car (brix-video-mpv-buffers))))
        (unwind-protect
            (with-current-buffer buf
              (should (equal (brix-video-mpv-source) clip))
              (let ((first (brix-test-wait-until (brix-video-mpv-position) 10)))
                (should (< 11.5 first 14)))
              ;; Jumping again seeks this player, and makes no other.
              (brix-video-mpv-seek-to 25)
              (should (brix-test-wait-until (> (or (brix-video-mpv-position) 0) 24) 10))
              (save-window-excursion (bookmark-jump "talk"))
              (should (brix-test-wait-until (< (or (brix-video-mpv-position) 99) 15) 10))
              (should (equal (brix-video-mpv-buffers) (list buf))))
          (kill-buffer buf))))))

(ert-deftest brix-lists-real-audio-card ()
  "An audio file without cover art shows a card of its title, artist and album."
  (let* ((dir (brix-test-make-dir "lists-real-audio"))
         (file (brix-lsr-ffmpeg (expand-file-name "tone.ogg" dir)
                                "-f" "lavfi" "-i" "sine=frequency=440:duration=3"
                                "-metadata" "title=Test Tone" "-metadata" "artist=Brix Band"
                                "-metadata" "album=Signals" "-c:a" "libvorbis")))
    (brix-test-with-real-buffer buf file
      (should (brix-test-wait-until (equal brix-video-mpv-card-lines
                                           '("Test Tone" "Brix Band" "Signals"))
                                    10))
      (should (memq (brix-video-mpv-state) '(playing finished)))
      (should (string-match-p "Test Tone" (format "%s" (overlay-get brix-video-mpv--card 'display))))
      (should (string-match-p "\\`\\*video: tone\\.ogg\\*" (buffer-name)))))
  ;; With cover art: the picture, and no card.
  (let* ((dir (brix-test-make-dir "lists-real-audio"))
         (file (brix-lsr-ffmpeg (expand-file-name "covered.flac" dir)
                                "-f" "lavfi" "-i" "sine=frequency=440:duration=3"
                                "-f" "lavfi" "-i" "color=c=red:size=64x64:duration=1"
                                "-map" "0:a" "-map" "1:v" "-frames:v" "1" "-c:a" "flac"
                                "-c:v" "png" "-disposition:v" "attached_pic"
                                "-metadata" "title=Covered")))
    (brix-test-with-real-buffer buf file
      (should (brix-test-wait-until (> brix-video-mpv-frames-shown 0) 10))
      (should (brix-test-wait-until (brix-video-mpv-value "track-list") 5))
      (should-not brix-video-mpv-card-lines))))

(defun brix-lsr-free-port ()
  "A TCP port on 127.0.0.1 where nothing listens."
  (let* ((server (make-network-process :name "brix-port" :server t :host "127.0.0.1"
                                       :service t :noquery t))
         (port (process-contact server :service)))
    (delete-process server)
    port))

(ert-deftest brix-lists-real-http-url ()
  "An http URL from a loopback server plays; one to a closed port fails and says why."
  (let* ((dir (brix-test-make-dir "lists-real-http"))
         (clip (brix-lsr-clip (expand-file-name "served.mp4" dir) 2))
         (out (generate-new-buffer " *http-server*"))
         (server (let ((default-directory dir))
                   (make-process :name "brix-http" :buffer out :noquery t :connection-type 'pipe
                                 :command (list "python3" "-u" "-m" "http.server"
                                                "--bind" "127.0.0.1" "0")))))
    (unwind-protect
        (let ((port (brix-test-wait-until
                     (with-current-buffer out
                       (goto-char (point-min))
                       (and (re-search-forward "port \\([0-9]+\\)" nil t)
                            (string-to-number (match-string 1))))
                     20)))
          (should (and port (> port 0)))
          (brix-test-with-real-buffer buf (format "http://127.0.0.1:%d/%s" port (file-name-nondirectory clip))
            (should (brix-test-wait-until (> brix-video-mpv-frames-shown 3) 15))
            (should (brix-video-mpv-value "demuxer-via-network"))
            (should-not brix-video-mpv-card-lines)))
      (delete-process server)
      (kill-buffer out))
    (let ((url (format "http://127.0.0.1:%d/none.mp4" (brix-lsr-free-port)))
          (brix-video-mpv-log t))
      (brix-test-with-real-buffer buf url
        (should (brix-test-wait-until (eq (brix-video-mpv-state) 'failed) 15))
        ;; The cause joins the reason; the hint and libmpv's own error
        ;; lines, whichever came first, stay.
        (brix-test-wait-until
         (and (string-match-p "connection refused"
                              (mapconcat #'identity brix-video-mpv-card-lines " "))
              (cl-some (lambda (l) (string-match-p "\\`\\[[^]]+\\] " l))
                       brix-video-mpv-card-lines))
         15)
        (ert-info ((format "card: %S" brix-video-mpv-card-lines))
          (should (string-match-p "connection refused"
                                  (mapconcat #'identity brix-video-mpv-card-lines " ")))
          (should (cl-some (lambda (l) (string-match-p "\\`\\[[^]]+\\] " l))
                           brix-video-mpv-card-lines))
          (should (cl-some (lambda (l) (string-match-p "tries this one again" l))
                           brix-video-mpv-card-lines))
          (should (member url brix-video-mpv-card-lines)))))))

;;; lists-real-tests.el ends here
