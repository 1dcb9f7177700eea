;;; brix-video-mpv-org.el --- Org links to a time in a video  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The brix-video-mpv developers

;; Author: The brix-video-mpv developers
;; Keywords: multimedia, outlines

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

;; An Org link type for moments of a video:
;;
;;   [[video:talk.mp4::01:02:03.250][…]]   open talk.mp4 at that time
;;   [[video:talk.mp4::01:02:03-01:02:30]]  play that range and stop
;;   [[video:talk.mp4]]                     open it at the start
;;   [[video:talk.mp4#01:02:03]]            the form other packages write
;;
;; A relative path is relative to the note's folder.  Following a link to
;; a video that a player buffer already plays seeks that player and shows
;; it in another window; the note stays selected.  `org-store-link' in a
;; player buffer stores a link to the current position.  Exported to
;; HTML, a link points at PATH#t=SECONDS.
;;
;; Notes are often written by someone else, so a link opens only a local
;; file or an http(s) URL (which is confirmed first, see
;; `brix-video-mpv-org-confirm-function'); other libmpv sources only
;; when `brix-video-mpv-org-allowed-schemes' names them.
;;
;; The link type is registered when Org loads.  When another package
;; already owns the name `brix-video-mpv-org-link-type', ours is
;; registered as "brix-video" instead.

;;; Code:

(require 'cl-lib)
(require 'subr-x)
(require 'ol)
(require 'url-util)
(require 'brix-video-mpv)

(declare-function org-export-derived-backend-p "ox" (backend &rest backends))

;;;; Options

(defgroup brix-video-mpv-org nil
  "Org links to moments of videos played by brix-video-mpv."
  :group 'brix-video-mpv
  :prefix "brix-video-mpv-org-")

(defcustom brix-video-mpv-org-link-type "video"
  "The name of the Org link type, \"video\" in [[video:PATH::TIME]].
When another package already owns this link type as this package
loads, \"brix-video\" is used instead.  Takes effect when the package
is loaded."
  :type 'string)

(defcustom brix-video-mpv-org-absolute-paths nil
  "Non-nil: links made by this package name videos by their absolute path.
nil: a video in the note's folder or below it is named relative to the
note, so that the note and its videos can move together."
  :type 'boolean)

(defcustom brix-video-mpv-org-range-action 'stop
  "What following a link to a range (START-END) does at END.
`stop': pause there.  `loop': play the range again and again (mpv's A-B
loop) until a link elsewhere is followed."
  :type '(choice (const :tag "Pause at the end" stop)
                 (const :tag "Loop the range" loop)))

(defcustom brix-video-mpv-org-confirm-function #'yes-or-no-p
  "Function asked before a link opens a remote URL, or nil to trust links.
It is called with a prompt and opens the URL when it answers non-nil,
like `org-link-elisp-confirm-function'."
  :type '(choice (const :tag "Trust every link" nil)
                 (function-item yes-or-no-p)
                 (function-item y-or-n-p)
                 function))

(defcustom brix-video-mpv-org-allowed-schemes nil
  "URL schemes other than http and https that links may open.
libmpv opens many sources besides files (\"av\" for lavfi filters,
\"edl\", \"memory\", \"fd\", ...).  A note may come from someone else,
so by default a link opens only a local file or an http(s) URL; add
scheme names here (for example \"rtsp\" or \"av\") to let links open
them as well."
  :type '(repeat string))

;; A note's local variables must not widen what its links open.
(put 'brix-video-mpv-org-allowed-schemes 'risky-local-variable t)
(put 'brix-video-mpv-org-confirm-function 'risky-local-variable t)

;;;; Times and links as text

(defun brix-video-mpv-org--parse-times (text)
  "The (START . END) that TEXT names, END nil for one time; nil when TEXT is none.
TEXT is a time such as \"01:02:03.250\", \"2:03\" or \"75\", or two
of them joined by \"-\"."
  (let ((text (string-trim text)))
    (if (string-match "\\`\\([^-]+\\)-\\([^-]+\\)\\'" text)
        (let* ((from (match-string 1 text))
               (to (match-string 2 text))
               (start (brix-video-mpv-parse-time (string-trim from)))
               (end (brix-video-mpv-parse-time (string-trim to))))
          (and start end (> end start) (cons start end)))
      (let ((start (brix-video-mpv-parse-time text)))
        (and start (cons start nil))))))

(defun brix-video-mpv-org--split (path regexp)
  "Split PATH where the first group of REGEXP matched, when a time follows.
Return (FILE START . END), or nil when no time (nor nothing) follows."
  (when (string-match regexp path)
    (let* ((at (match-beginning 1))
           (rest (substring path (match-end 1)))
           (times (if (string-empty-p (string-trim rest))
                      (list nil)
                    (brix-video-mpv-org--parse-times rest))))
      (and times (cons (substring path 0 at) times)))))

(defun brix-video-mpv-org-parse (path)
  "Split the path PATH of a video link into a plist (:path :start :end).
PATH is \"FILE::TIME\", \"FILE::START-END\", \"FILE#TIME\" (the form
other note packages write), or just FILE.  :start and :end are seconds
or nil.  A \"#...\" that is not a time stays part of the file name."
  (pcase-let ((`(,file ,start . ,end)
               (or (brix-video-mpv-org--split path ".*\\(::\\)")
                   (let ((split (brix-video-mpv-org--split path ".*\\(#\\)")))
                     (and split (cadr split) split))
                   (list path nil))))
    (list :path file :start start :end end)))

(defun brix-video-mpv-org--link-time (seconds)
  "SECONDS as a link writes it: \"01:02:03.250\"."
  (brix-video-mpv-format-time seconds t))

(defun brix-video-mpv-org--url-p (source)
  "Non-nil when SOURCE is an http or https URL."
  (let ((case-fold-search t))
    (string-match-p "\\`https?://" source)))

(defun brix-video-mpv-org--link-path (source directory)
  "SOURCE, a file name or URL, as a link names it from DIRECTORY.
A file under DIRECTORY is relative to it unless
`brix-video-mpv-org-absolute-paths' is set; other files are absolute,
with \"~\" for the home folder.  A relative name that would read as a
scheme (\"av:x.mp4\") is written \"./av:x.mp4\"."
  (cond ((or (brix-video-mpv-org--url-p source)
             (and (string-match brix-video-mpv--scheme-regexp source)
                  (not (file-name-absolute-p source))))
         source)
        ((and directory (not brix-video-mpv-org-absolute-paths)
              (or (string-prefix-p (file-name-as-directory (expand-file-name directory))
                                   (expand-file-name source))
                  (file-in-directory-p source directory)))
         (let ((rel (file-relative-name source directory)))
           (if (string-match-p brix-video-mpv--scheme-regexp rel)
               (concat "./" rel)
             rel)))
        (t (abbreviate-file-name (expand-file-name source)))))

(defun brix-video-mpv-org-make-link (source start &optional end directory)
  "The link text (without brackets) for SOURCE from START to END seconds.
START nil makes a link to the start; END nil a link to one moment.
The link names SOURCE as seen from DIRECTORY (see
`brix-video-mpv-org--link-path').  The link type is the one this package
registered."
  (concat (brix-video-mpv-org-type) ":"
          (brix-video-mpv-org--link-path source directory)
          (cond ((and start end)
                 (concat "::" (brix-video-mpv-org--link-time start)
                         "-" (brix-video-mpv-org--link-time end)))
                (start (concat "::" (brix-video-mpv-org--link-time start)))
                (t ""))))

;;;; What a link may open

(defun brix-video-mpv-org-resolve (file directory)
  "The source that FILE, the file part of a link, opens when seen from DIRECTORY.
Return (KIND . SOURCE): KIND `file' with SOURCE an absolute file name
\(so that libmpv never reads it as an option or another source), `url'
for an http(s) URL, or `allowed' for a source whose scheme
`brix-video-mpv-org-allowed-schemes' names.  Signal a `user-error' for
any other libmpv source."
  (let ((file (string-trim file))
        (directory (or directory default-directory)))
    (when (string-empty-p file)
      (user-error "This video link names no file"))
    (cond
     ((brix-video-mpv-org--url-p file) (cons 'url file))
     ((string-match "\\`file:\\(?://\\)?\\(/.*\\)\\'" file)
      (cons 'file (expand-file-name
                   (or (brix-video-mpv--file-url-name (match-string 1 file))
                       (user-error "Not opening %s: no file has that name" file)))))
     ((or (file-name-absolute-p file)
          (string-match-p "\\`[a-zA-Z]:[/\\\\]" file))
      (cons 'file (brix-video-mpv-org--absolute file directory)))
     ((and (string-match brix-video-mpv--scheme-regexp file)
           (member (downcase (match-string 1 file))
                   (mapcar #'downcase brix-video-mpv-org-allowed-schemes)))
      (cons 'allowed file))
     ((and (string-match-p brix-video-mpv--scheme-regexp file)
           (not (file-exists-p (expand-file-name file directory))))
      (user-error "Not opening %s: a video link opens only a file or an http(s) URL \
\(see `brix-video-mpv-org-allowed-schemes')" file))
     (t (cons 'file (brix-video-mpv-org--absolute file directory))))))

(defun brix-video-mpv-org--absolute (file directory)
  "Return FILE expanded from DIRECTORY to an absolute name.
libmpv takes an absolute name as a file, never as an option or source."
  (let ((name (expand-file-name file directory)))
    ;; "~nosuchuser/x" stays as it is: read it as a file in DIRECTORY.
    (if (file-name-absolute-p name)
        (if (string-prefix-p "~" name) (expand-file-name (concat "./" file) directory) name)
      (expand-file-name (concat "./" file) directory))))

(defun brix-video-mpv-org--note-directory ()
  "The folder links in the current buffer are relative to."
  (if buffer-file-name
      (file-name-directory buffer-file-name)
    default-directory))

(defun brix-video-mpv-org--same-source-p (a b)
  "Non-nil when sources A and B name the same video."
  (and a b
       (or (string= a b)
           (and (not (brix-video-mpv--url-p a))
                (not (brix-video-mpv--url-p b))
                (file-equal-p a b)))))

(defun brix-video-mpv-org-find-player (source)
  "A live player buffer playing SOURCE, the most recently selected one; or nil."
  (cl-find-if (lambda (buffer)
                (brix-video-mpv-org--same-source-p (brix-video-mpv-source buffer) source))
              (brix-video-mpv-buffers)))

;;;; Following links

(defvar-local brix-video-mpv-org-last-player nil
  "The player buffer this note last followed a link to or inserted from.")

(defvar-local brix-video-mpv-org--range nil
  "In a player buffer, the range a link asked to play: (START END SEEN).
SEEN is non-nil once the position was inside the range.")

(defvar-local brix-video-mpv-org--looping nil
  "Non-nil while this player loops a range that a link asked for.")

(defvar-local brix-video-mpv-org--range-timer nil
  "The timer that stops this player at the end of a range, or nil.")

(defun brix-video-mpv-org--other-window ()
  "A window other than the selected one for a new player, made if need be."
  (let ((selected (selected-window)))
    (or (get-window-with-predicate
         (lambda (w)
           (and (not (eq w selected))
                (with-current-buffer (window-buffer w)
                  (derived-mode-p 'brix-video-mpv-mode)))))
        (ignore-errors (split-window-sensibly selected))
        (let ((w (get-lru-window nil nil t)))
          (and w (not (eq w selected)) w))
        (split-window selected))))

(defun brix-video-mpv-org--set-range (buffer start end)
  "Make player BUFFER play from START to END seconds.
At END it stops or loops, as `brix-video-mpv-org-range-action' says.
END nil clears a range set before."
  (with-current-buffer buffer
    (when brix-video-mpv-org--looping
      (setq brix-video-mpv-org--looping nil)
      (ignore-errors (brix-video-mpv-set-property "ab-loop-a" "no"))
      (ignore-errors (brix-video-mpv-set-property "ab-loop-b" "no")))
    (setq brix-video-mpv-org--range nil)
    (when brix-video-mpv-org--range-timer
      (cancel-timer brix-video-mpv-org--range-timer)
      (setq brix-video-mpv-org--range-timer nil))
    (when end
      (if (eq brix-video-mpv-org-range-action 'loop)
          (progn
            (brix-video-mpv-set-property "ab-loop-a" (float (or start 0)))
            (brix-video-mpv-set-property "ab-loop-b" (float end))
            (setq brix-video-mpv-org--looping t))
        (setq brix-video-mpv-org--range (list (or start 0) end nil))))))

(defun brix-video-mpv-org--arm-range (pos)
  "Check again when the range's end is due, from position POS."
  (when (and brix-video-mpv-org--range (not brix-video-mpv-org--range-timer)
             (not (brix-video-mpv-paused-p)))
    (let ((speed (brix-video-mpv-value "speed")))
      (setq brix-video-mpv-org--range-timer
            (run-with-timer (max 0.005 (/ (- (nth 1 brix-video-mpv-org--range) pos)
                                          (if (and (numberp speed) (> speed 0)) speed 1.0)))
                            nil #'brix-video-mpv-org--check-range (current-buffer))))))

(defun brix-video-mpv-org--check-range (buffer)
  "Stop player BUFFER when it reached the end of its range; else check later."
  (when (buffer-live-p buffer)
    (with-current-buffer buffer
      ;; Called by the event hook too, while a timer is armed.
      (when brix-video-mpv-org--range-timer
        (cancel-timer brix-video-mpv-org--range-timer)
        (setq brix-video-mpv-org--range-timer nil))
      (let ((pos (brix-video-mpv-position)))
        (pcase brix-video-mpv-org--range
          ((and `(,start ,end t) (guard pos))
           (cond ((< pos (- start 0.5))
                  ;; The user went elsewhere: forget the range.
                  (setq brix-video-mpv-org--range nil))
                 ((>= pos (- end 0.01))
                  (setq brix-video-mpv-org--range nil)
                  ;; Far past the end, the user moved on.
                  (when (< pos (+ end 1.0))
                    (brix-video-mpv-set-property "pause" t)))
                 (t (brix-video-mpv-org--arm-range pos)))))))))

(defun brix-video-mpv-org--watch-range (event)
  "Follow a range a link asked for with EVENT, a position change.
Runs from `brix-video-mpv-event-functions' in the player's buffer.  Once
the position is inside the range, a timer stops the player at its end
\(positions come too seldom for that)."
  (when (and brix-video-mpv-org--range
             (eq (plist-get event :event) 'property-change)
             (equal (plist-get event :name) "time-pos")
             (numberp (plist-get event :data)))
    (pcase-let ((`(,start ,end ,seen) brix-video-mpv-org--range)
                (pos (plist-get event :data)))
      (cond ((and (>= pos (- start 0.5)) (< pos end))
             (unless seen (setf (nth 2 brix-video-mpv-org--range) t))
             (brix-video-mpv-org--arm-range pos))
            (seen (brix-video-mpv-org--check-range (current-buffer)))))))

(add-hook 'brix-video-mpv-event-functions #'brix-video-mpv-org--watch-range)

(defun brix-video-mpv-org--confirm (url)
  "Ask before opening the remote URL; signal `user-error' on no."
  (when (and brix-video-mpv-org-confirm-function
             (not (funcall brix-video-mpv-org-confirm-function
                           (format "Open the remote video %s? " url))))
    (user-error "Not opening %s" url)))

(defun brix-video-mpv-org-open (file start &optional end directory)
  "Play FILE from START to END seconds; return the player buffer.
FILE, seen from DIRECTORY, is a link's file part (see
`brix-video-mpv-org-resolve').  When a player buffer already plays it,
that player seeks to START (when given) and plays; else a new player
starts there.  The buffer is shown in another window and the selected
window stays selected."
  (pcase-let* ((`(,kind . ,source) (brix-video-mpv-org-resolve file directory))
               (buffer (brix-video-mpv-org-find-player source)))
    (if buffer
        (progn
          (when start (brix-video-mpv-seek-to start buffer))
          (with-current-buffer buffer (brix-video-mpv--unpause))
          (display-buffer buffer '(nil (inhibit-same-window . t))))
      (when (eq kind 'url) (brix-video-mpv-org--confirm source))
      (setq buffer (with-selected-window (brix-video-mpv-org--other-window)
                     (brix-video-mpv-play source (or start 0)))))
    (brix-video-mpv-org--set-range buffer start end)
    buffer))

(defun brix-video-mpv-org-follow (path &optional _arg)
  "Follow the video link whose path is PATH, from the current note."
  (let* ((link (brix-video-mpv-org-parse path))
         (buffer (brix-video-mpv-org-open (plist-get link :path) (plist-get link :start)
                                          (plist-get link :end)
                                          (brix-video-mpv-org--note-directory))))
    (setq brix-video-mpv-org-last-player buffer)
    buffer))

;;;; Storing links

(defun brix-video-mpv-org-title (&optional buffer)
  "The title of what player BUFFER plays: its media title or file name."
  (let ((title (brix-video-mpv-value "media-title" buffer))
        (source (brix-video-mpv-source buffer)))
    (cond ((and (stringp title) (not (string-empty-p title))) title)
          ((null source) "video")
          (t (brix-video-mpv--short-name source)))))

(defun brix-video-mpv-org-store-link ()
  "Store a link to the current position of the player in this buffer.
For `org-store-link'; answers nil outside player buffers."
  (when (and (derived-mode-p 'brix-video-mpv-mode) (brix-video-mpv-source))
    (let ((pos (or (brix-video-mpv-position) 0)))
      (org-link-store-props
       :type (brix-video-mpv-org-type)
       :link (brix-video-mpv-org-make-link (brix-video-mpv-source) pos)
       :description (format "%s %s" (brix-video-mpv-format-time pos)
                            (brix-video-mpv-org-title))))))

(defun brix-video-mpv-org-complete (&optional _arg)
  "Read a video file and a time; return a link for `org-insert-link'."
  (let* ((file (read-file-name "Video: " nil nil t))
         (time (read-string "Time (START or START-END, empty for the start): "))
         (times (and (not (string-empty-p (string-trim time)))
                     (or (brix-video-mpv-org--parse-times time)
                         (user-error "Not a time: %s" time)))))
    (brix-video-mpv-org-make-link (expand-file-name file) (car times) (cdr times)
                                  (brix-video-mpv-org--note-directory))))

;;;; Export

(defun brix-video-mpv-org--seconds-text (seconds)
  "SECONDS as a media fragment writes them: \"7\", \"7.25\"."
  (if (= seconds (floor seconds))
      (format "%d" (floor seconds))
    (replace-regexp-in-string "0+\\'" "" (format "%.3f" seconds))))

(defun brix-video-mpv-org--url-encode (file)
  "FILE with the bytes a URL path may not hold percent-encoded."
  (url-hexify-string (encode-coding-string file 'utf-8)
                     (append '(?/ ?: ?! ?$ ?' ?\( ?\) ?* ?+ ?, ?= ?@) url-unreserved-chars)))

(defun brix-video-mpv-org--html-escape (text)
  "TEXT with the characters HTML reserves escaped."
  (replace-regexp-in-string
   "[&<>\"]" (lambda (c) (pcase c ("&" "&amp;") ("<" "&lt;") (">" "&gt;") (_ "&quot;")))
   text t t))

(defun brix-video-mpv-org-export-url (path)
  "The URL an exported page links to for the link path PATH.
A media fragment \"#t=START\" or \"#t=START,END\" says where to play."
  (let* ((link (brix-video-mpv-org-parse path))
         (file (string-trim (plist-get link :path)))
         (start (plist-get link :start))
         (end (plist-get link :end))
         (base (cond ((brix-video-mpv--url-p file)
                      (replace-regexp-in-string "#.*\\'" "" file))
                     ((or (file-name-absolute-p file) (string-prefix-p "~" file))
                      (concat "file://" (brix-video-mpv-org--url-encode (expand-file-name file))))
                     (t (brix-video-mpv-org--url-encode file)))))
    (concat base
            (cond ((and start end)
                   (format "#t=%s,%s" (brix-video-mpv-org--seconds-text start)
                           (brix-video-mpv-org--seconds-text end)))
                  (start (format "#t=%s" (brix-video-mpv-org--seconds-text start)))
                  (t "")))))

(defun brix-video-mpv-org--time-label (start end)
  "START and END seconds as a reader sees them, or nil without START."
  (cond ((and start end) (format "%s–%s" (brix-video-mpv-format-time start)
                                 (brix-video-mpv-format-time end)))
        (start (brix-video-mpv-format-time start))))

(defun brix-video-mpv-org-export (path desc backend _info)
  "Export the video link PATH with description DESC for BACKEND.
HTML and its derived back ends get a link to PATH#t=SECONDS; the others
the description with the time."
  (let* ((link (brix-video-mpv-org-parse path))
         (label (brix-video-mpv-org--time-label (plist-get link :start) (plist-get link :end)))
         (file (plist-get link :path))
         (name (brix-video-mpv--short-name file)))
    (if (and (fboundp 'org-export-derived-backend-p)
             (org-export-derived-backend-p backend 'html))
        (format "<a href=\"%s\">%s</a>"
                (brix-video-mpv-org--html-escape (brix-video-mpv-org-export-url path))
                (or desc (brix-video-mpv-org--html-escape
                          (if label (format "%s %s" name label) name))))
      (let ((desc (or desc name)))
        (if (and label (not (string-match-p (regexp-quote label) desc)))
            (format "%s (%s)" desc label)
          desc)))))

;;;; Registering the link type

(defvar brix-video-mpv-org--type nil
  "The link type this package registered, or nil before it did.")

(defvar brix-video-mpv-org--warned nil
  "Non-nil once the user was told that the link type had another name.")

(defun brix-video-mpv-org-type ()
  "The name of the link type this package registered (or will register)."
  (or brix-video-mpv-org--type brix-video-mpv-org-link-type))

(defun brix-video-mpv-org--owned-by-other-p (type)
  "Non-nil when Org knows link TYPE from another package."
  (let ((follow (org-link-get-parameter type :follow)))
    (and (assoc type org-link-parameters)
         (not (eq follow #'brix-video-mpv-org-follow)))))

(defun brix-video-mpv-org-register ()
  "Register the video link type with Org; return its name.
When another package owns `brix-video-mpv-org-link-type', register
\"brix-video\" instead and say so once."
  (let ((type brix-video-mpv-org-link-type))
    (when (and (not (equal type "brix-video"))
               (brix-video-mpv-org--owned-by-other-p type))
      (unless brix-video-mpv-org--warned
        (setq brix-video-mpv-org--warned t)
        (message "brix-video-mpv: the Org link type \"%s\" belongs to another package; \
video links of this package are \"brix-video:\" links" type))
      (setq type "brix-video"))
    (org-link-set-parameters type
                             :follow #'brix-video-mpv-org-follow
                             :export #'brix-video-mpv-org-export
                             :store #'brix-video-mpv-org-store-link
                             :complete #'brix-video-mpv-org-complete)
    (setq brix-video-mpv-org--type type)))

(defun brix-video-mpv-org--unregister ()
  "Remove the link type this package registered."
  (when brix-video-mpv-org--type
    (setq org-link-parameters
          (cl-remove-if (lambda (entry) (equal (car entry) brix-video-mpv-org--type))
                        org-link-parameters))
    (org-link-make-regexps)
    (setq brix-video-mpv-org--type nil)))

(brix-video-mpv-org-register)

(defun brix-video-mpv-org-unload-function ()
  "Remove the link type and the range watch when this package is unloaded."
  (brix-video-mpv-org--unregister)
  (remove-hook 'brix-video-mpv-event-functions #'brix-video-mpv-org--watch-range)
  nil)

(provide 'brix-video-mpv-org)

;; Org links work as soon as Org loads.  After `provide', so that loading
;; this file does not run it again.
;;;###autoload
(with-eval-after-load 'org (require 'brix-video-mpv-org))

;;; brix-video-mpv-org.el ends here
