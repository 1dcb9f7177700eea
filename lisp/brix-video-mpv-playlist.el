;;; brix-video-mpv-playlist.el --- Lists of sources in a player buffer  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The brix-video-mpv developers

;; Author: The brix-video-mpv developers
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

;; A player buffer plays a list of sources: the files of a directory
;; (sorted by name, as Dired shows them), the entries of an M3U or PLS
;; playlist file, or a list given from Lisp.  libmpv's own playlist holds
;; the items; `>' and `<' move through it, `brix-video-mpv-enqueue' adds
;; to it and `brix-video-mpv-playlist' lists it in a buffer of its own.
;;
;; Playlist files come from anywhere, so their entries are read here and
;; only local files and http(s) URLs among them reach libmpv: never mpv
;; options, nor sources such as av://, lavfi, edl:// or fd://.

;;; Code:

(require 'cl-lib)
(require 'tabulated-list)
(require 'brix-video-mpv)

;;;; Options

(defcustom brix-video-mpv-video-extensions
  '("3gp" "asf" "avi" "divx" "f4v" "flv" "m2ts" "m4v" "mkv" "mov" "mp4" "mpeg"
    "mpg" "mts" "mxf" "nut" "ogm" "ogv" "rm" "rmvb" "ts" "vob" "webm" "wmv" "y4m")
  "File name extensions of video files, in lower case.
A directory played as a list plays the files with these extensions and
those of `brix-video-mpv-audio-extensions'."
  :type '(repeat string)
  :group 'brix-video-mpv)

(defcustom brix-video-mpv-audio-extensions
  '("aac" "ac3" "aif" "aiff" "alac" "ape" "dts" "flac" "m4a" "mka" "mp2" "mp3"
    "mpc" "oga" "ogg" "opus" "spx" "wav" "wma" "wv")
  "File name extensions of audio files, in lower case."
  :type '(repeat string)
  :group 'brix-video-mpv)

(defcustom brix-video-mpv-directory-recursive nil
  "Non-nil: a directory played as a list includes its subdirectories' files.
Each directory's files come before those of its subdirectories.  Hidden
files and directories (whose names start with a dot) are always left out."
  :type 'boolean
  :group 'brix-video-mpv)

(defcustom brix-video-mpv-directory-sort-function #'string-collate-lessp
  "Predicate that orders the files of a directory played as a list.
It is called with two file names (without directory).  The default
sorts as `ls', and so Dired with its usual switches, does in the
current locale; `string-version-lessp' puts \"2.mkv\" before \"10.mkv\"."
  :type '(choice (function-item string-collate-lessp)
                 (function-item string-version-lessp)
                 (function-item string-lessp)
                 function)
  :group 'brix-video-mpv)

(defcustom brix-video-mpv-playlist-file-limit (* 8 1024 1024)
  "Largest playlist file read, in bytes; larger ones are refused."
  :type 'integer
  :group 'brix-video-mpv)

;;;; Building lists

(defconst brix-video-mpv--playlist-extensions '("m3u" "m3u8" "pls")
  "Extensions of the playlist files read here.")

(defun brix-video-mpv--extension (file)
  "FILE's extension in lower case, or nil."
  (let ((ext (file-name-extension file)))
    (and ext (downcase ext))))

(defun brix-video-mpv-media-file-p (file)
  "Return non-nil when the extension of FILE is that of a video or audio file."
  (let ((ext (brix-video-mpv--extension file)))
    (and ext (or (member ext brix-video-mpv-video-extensions)
                 (member ext brix-video-mpv-audio-extensions))
         t)))

(defun brix-video-mpv--hidden-p (file)
  "Return non-nil when the name of FILE (without directory) begins with a dot."
  (string-prefix-p "." (file-name-nondirectory (directory-file-name file))))

(defun brix-video-mpv-directory-files (directory &optional recursive)
  "The media files of DIRECTORY, as absolute names in play order.
Files are ordered by `brix-video-mpv-directory-sort-function'; hidden
files are left out.  With RECURSIVE non-nil, the files of
subdirectories (not hidden ones, nor symbolic links to directories)
follow, each directory in the same order."
  (let* ((dir (file-name-as-directory (expand-file-name directory)))
         (names (sort (cl-remove-if
                       (lambda (n) (or (member n '("." "..")) (brix-video-mpv--hidden-p n)))
                       (directory-files dir nil nil t))
                      brix-video-mpv-directory-sort-function))
         (files nil) (subdirs nil))
    (dolist (name names)
      (let ((file (expand-file-name name dir)))
        (cond ((file-directory-p file)
               (when (and recursive (not (file-symlink-p file)))
                 (push file subdirs)))
              ((and (brix-video-mpv-media-file-p name) (file-readable-p file))
               (push file files)))))
    (nconc (nreverse files)
           (mapcan (lambda (sub) (brix-video-mpv-directory-files sub t))
                   (nreverse subdirs)))))

(defun brix-video-mpv--read-text-file (file)
  "FILE's text, or a `user-error' when it is too large to be a playlist."
  (let ((size (file-attribute-size (file-attributes file))))
    (when (and size (> size brix-video-mpv-playlist-file-limit))
      (user-error "%s is too large for a playlist (%d bytes)" (abbreviate-file-name file) size)))
  (with-temp-buffer
    (insert-file-contents file)
    (buffer-string)))

(defun brix-video-mpv--hls-p (text)
  "Non-nil when TEXT is an HTTP Live Streaming playlist (one stream, not a list)."
  (string-match-p "^#EXT-X-\\(TARGETDURATION\\|STREAM-INF\\|MEDIA-SEQUENCE\\|MEDIA:\\)" text))

(defun brix-video-mpv--pls-p (text)
  "Non-nil when TEXT is a PLS playlist."
  (string-match-p "\\`[ \t\n\r\ufeff]*\\[playlist\\]" (downcase text)))

(defun brix-video-mpv--file-head (file)
  "The first kilobyte of FILE as text, or nil when it cannot be read."
  (ignore-errors
    (with-temp-buffer
      (insert-file-contents file nil 0 1024)
      (buffer-string))))

(defun brix-video-mpv-playlist-file-p (file)
  "Return non-nil when FILE is a playlist file read here: M3U, M3U8 or PLS.
Such a file is known by its extension, or by its first line whatever
its name (libmpv would read it as a playlist too).  An M3U8 file that
describes one HTTP Live Stream is not: libmpv plays it as a single
stream."
  (and (file-regular-p file)
       (let ((ext (brix-video-mpv--extension file))
             (head (brix-video-mpv--file-head file)))
         (and (or (member ext brix-video-mpv--playlist-extensions)
                  (and head (string-match-p "\\`\ufeff?\\(#EXTM3U\\|\\[playlist\\]\\)" head)))
              (not (and head (string-match-p "\\`\ufeff?#EXTM3U" head)
                        (brix-video-mpv--hls-p (brix-video-mpv--read-text-file file))))))
       t))

(defun brix-video-mpv--parse-playlist (text)
  "The entries of the M3U or PLS playlist TEXT, as written, in order."
  (if (brix-video-mpv--pls-p text)
      (let ((entries nil))
        (dolist (line (split-string text "[\r\n]+" t))
          (when (string-match "\\`[ \t]*file\\([0-9]+\\)[ \t]*=[ \t]*\\(.*?\\)[ \t]*\\'"
                              (downcase line))
            (push (cons (string-to-number (match-string 1 (downcase line)))
                        ;; The value as written, not downcased.
                        (string-trim (substring line (1+ (string-match "=" line)))))
                  entries)))
        (mapcar #'cdr (sort (nreverse entries) (lambda (a b) (< (car a) (car b))))))
    (cl-loop for line in (split-string text "[\r\n]+" t)
             for entry = (string-trim line "[ \t\ufeff]+" "[ \t]+")
             unless (or (string-empty-p entry) (string-prefix-p "#" entry))
             collect entry)))

(defun brix-video-mpv-safe-entry (entry directory)
  "What playlist ENTRY may open, or nil: a local file name or an http(s) URL.
A relative name is taken from DIRECTORY, the playlist's own.  A file:
URL becomes its file name.  Anything else (mpv options, other schemes
and libmpv sources such as av://, lavfi, edl://, memory://, fd://) is
refused."
  (cond
   ((string-match-p "\\`https?://[^[:space:]]+\\'" entry) entry)
   ((string-match "\\`file://\\(?:localhost\\)?\\(/[^?#]*\\)\\'" entry)
    (let ((file (brix-video-mpv--file-url-name (match-string 1 entry))))
      (and file (expand-file-name file))))
   ((and (eq system-type 'windows-nt) (string-match-p "\\`[a-zA-Z]:[/\\\\]" entry))
    (expand-file-name entry))
   ((brix-video-mpv--url-p entry) nil)
   ((string-match-p "[\0\n]" entry) nil)
   ;; A name such as "-" or "--vf=..." stays a file of the playlist's
   ;; folder once it is absolute.
   (t (expand-file-name (if (string-prefix-p "~" entry) (concat "./" entry) entry)
                        directory))))

(defun brix-video-mpv-playlist-file-entries (file &optional depth)
  "Return the sources in playlist FILE that may be opened, in order.
Entries that are neither local files nor http(s) URLs are left out
\(see `brix-video-mpv-safe-entry'), and a message says how many.
Local entries that are directories or playlist files themselves are
expanded in turn, up to DEPTH levels (default 4)."
  (let* ((file (expand-file-name file))
         (dir (file-name-directory file))
         (refused 0)
         (items nil))
    (dolist (entry (brix-video-mpv--parse-playlist (brix-video-mpv--read-text-file file)))
      (let ((safe (brix-video-mpv-safe-entry entry dir)))
        (cond ((not safe) (cl-incf refused))
              ((string-match-p "\\`https?://" safe) (push safe items))
              ((file-directory-p safe)
               (setq items (nconc (nreverse (brix-video-mpv-directory-files safe)) items)))
              ((brix-video-mpv-playlist-file-p safe)
               (if (> (or depth 4) 0)
                   (setq items (nconc (nreverse (brix-video-mpv-playlist-file-entries
                                                 safe (1- (or depth 4))))
                                      items))
                 (cl-incf refused)))
              (t (push safe items)))))
    (when (> refused 0)
      (message "%s: left out %d entr%s that %s not a local file or an http(s) URL"
               (file-name-nondirectory file) refused (if (= refused 1) "y" "ies")
               (if (= refused 1) "is" "are")))
    (nreverse items)))

(defun brix-video-mpv-playlist-items (source &optional recursive)
  "The list of sources that playing SOURCE plays, in order.
SOURCE is a file name, a URL or other libmpv source, a directory (its
media files, see `brix-video-mpv-directory-files'; with RECURSIVE or
`brix-video-mpv-directory-recursive' those of its subdirectories too),
a playlist file (see `brix-video-mpv-playlist-file-entries'), or a list
of these.  File names come back absolute.  A directory or playlist that
holds nothing to play is a `user-error'."
  (let ((recursive (or recursive brix-video-mpv-directory-recursive)))
    (if (listp source)
        (let ((items (mapcan (lambda (s) (brix-video-mpv--items-of s recursive)) source)))
          (or items (user-error "Nothing to play in %S" source)))
      (or (brix-video-mpv--items-of source recursive)
          (user-error "Nothing to play in %s" source)))))

(defun brix-video-mpv--items-of (source recursive)
  "The sources that SOURCE, a string, stands for; RECURSIVE as for directories."
  (unless (stringp source)
    (signal 'wrong-type-argument (list 'stringp source)))
  (let ((normal (brix-video-mpv--normalize-source source)))
    (if (brix-video-mpv--url-p normal)
        ;; A URL or libmpv source typed or given by the user.
        (list normal)
      (brix-video-mpv--local-items normal recursive))))

(defun brix-video-mpv--local-items (file recursive)
  "The sources the local FILE stands for; RECURSIVE as for directories."
  (cond ((file-directory-p file) (brix-video-mpv-directory-files file recursive))
        ((brix-video-mpv-playlist-file-p file) (brix-video-mpv-playlist-file-entries file))
        (t (list file))))

;;;; The list in a player buffer

(defvar-local brix-video-mpv--list-player nil
  "The player buffer whose list this buffer shows.")

(defun brix-video-mpv--player-buffer (&optional buffer)
  "Return BUFFER if it has a player, else signal a `user-error'.
BUFFER defaults to the current buffer, or in a list buffer to its player."
  (let ((buffer (or buffer brix-video-mpv--list-player (current-buffer))))
    (unless (brix-video-mpv--player-buffer-p buffer)
      (user-error "No video player in this buffer"))
    buffer))

(defun brix-video-mpv-playlist-entries (&optional buffer)
  "The playlist of BUFFER's player: a list of alists, libmpv's \"playlist\".
Each entry has \"filename\", and \"current\" and \"title\" where they apply."
  (let ((value (brix-video-mpv-value "playlist" buffer)))
    (and (listp value) value)))

(defun brix-video-mpv-playlist-position (&optional buffer)
  "The index (from 0) of the item BUFFER plays, or nil."
  (let ((pos (brix-video-mpv-value "playlist-pos" buffer)))
    (and (integerp pos) (>= pos 0) pos)))

(defun brix-video-mpv--mpv-command (words &optional buffer)
  "Run mpv command WORDS in BUFFER's player; nil or an error message."
  (with-current-buffer (brix-video-mpv--player-buffer buffer)
    (condition-case err
        (progn (apply #'brix-video-mpv-command words) nil)
      (brix-video-mpv-error (error-message-string err)))))

;;;###autoload
(defun brix-video-mpv-enqueue (source &optional buffer)
  "Add SOURCE to the end of BUFFER's list (default the current buffer's).
SOURCE is what `brix-video-mpv-play' takes: a file, directory,
playlist file, URL, or a list of these.  When BUFFER has finished its
list, playing goes on with what was added.  Interactively, ask for a
file or directory, or with a prefix argument for any source; outside a
player buffer, add to the most recently selected one."
  (interactive
   (list (brix-video-mpv--read-source current-prefix-arg)
         (cond ((derived-mode-p 'brix-video-mpv-mode) (current-buffer))
               (brix-video-mpv--list-player)
               (t (or (car (brix-video-mpv-buffers)) (user-error "No player buffer to add to"))))))
  (let* ((buffer (brix-video-mpv--player-buffer buffer))
         (items (brix-video-mpv-playlist-items source))
         (finished (eq (brix-video-mpv-state buffer) 'finished)))
    (dolist (item items)
      (let ((err (brix-video-mpv--mpv-command (list "loadfile" item "append") buffer)))
        (when err (user-error "Cannot add %s: %s" item err))))
    (when finished
      (brix-video-mpv--mpv-command '("playlist-next" "force") buffer))
    (message "Added %d item%s" (length items) (if (cdr items) "s" ""))
    items))

(defun brix-video-mpv-playlist-next ()
  "Play the next item of the list."
  (interactive)
  (let ((err (brix-video-mpv--mpv-command '("playlist-next" "weak"))))
    (when err (message "No next item"))))

(defun brix-video-mpv-playlist-prev ()
  "Play the item before in the list."
  (interactive)
  (let ((err (brix-video-mpv--mpv-command '("playlist-prev" "weak"))))
    (when err (message "No item before"))))

(defun brix-video-mpv-playlist-shuffle ()
  "Put the list's items in a random order."
  (interactive)
  (brix-video-mpv--mpv-command '("playlist-shuffle"))
  (message "List shuffled"))

(defun brix-video-mpv-playlist-loop ()
  "Loop the whole list, or stop looping it."
  (interactive)
  (let* ((buffer (brix-video-mpv--player-buffer))
         (looping (brix-video-mpv--true-p (brix-video-mpv-value "loop-playlist" buffer))))
    (brix-video-mpv--mpv-command (list "set" "loop-playlist" (if looping "no" "inf")) buffer)
    (message "Loop the list: %s" (if looping "off" "on"))))

(defun brix-video-mpv--item-name (entry)
  "A short name for playlist ENTRY (an alist of libmpv's)."
  (let ((title (cdr (assoc "title" entry)))
        (file (or (cdr (assoc "filename" entry)) "")))
    (cond ((and (stringp title) (not (string-empty-p title))) title)
          (t (brix-video-mpv--short-name file)))))

(defun brix-video-mpv--mode-line-position ()
  "The mode line's text for a list: \" [2/5]\", or nil for one item."
  (let ((entries (brix-video-mpv-playlist-entries))
        (pos (brix-video-mpv-playlist-position)))
    (when (and pos (cdr entries))
      (format " [%d/%d]" (1+ pos) (length entries)))))

(add-to-list 'brix-video-mpv-mode-line-segments #'brix-video-mpv--mode-line-position t)

;;;; Following the item that plays

(defun brix-video-mpv--playlist-event (event)
  "Follow EVENT of the current player buffer: the item, the list buffer."
  (when (eq (plist-get event :event) 'property-change)
    (pcase (plist-get event :name)
      ("path"
       (let ((path (plist-get event :data)))
         (when (and (stringp path) (not (string-empty-p path)))
           (brix-video-mpv--follow-item path))))
      ((or "playlist" "playlist-pos" "loop-playlist")
       (brix-video-mpv--refresh-list-buffer (current-buffer))))))

(defun brix-video-mpv--follow-item (path)
  "Make the current player buffer's name and source those of PATH."
  (unless (equal path brix-video-mpv--source)
    (setq brix-video-mpv--source path))
  (let ((name (brix-video-mpv--buffer-name path)))
    ;; A name made unique by a "<2>" suffix is already right.
    (unless (string-match-p (concat "\\`" (regexp-quote name) "\\(<[0-9]+>\\)?\\'")
                            (buffer-name))
      (rename-buffer name t))))

(add-hook 'brix-video-mpv-event-functions #'brix-video-mpv--playlist-event)

(defun brix-video-mpv--playlist-setup ()
  "Make the list buffers of the current player buffer show when it is killed."
  (add-hook 'kill-buffer-hook
            (lambda () (brix-video-mpv--refresh-list-buffer (current-buffer)))
            90 t))

(add-hook 'brix-video-mpv-mode-hook #'brix-video-mpv--playlist-setup)

;;;; The list buffer

(defvar brix-video-mpv-playlist-mode-map
  (let ((map (make-sparse-keymap)))
    (define-key map (kbd "RET") #'brix-video-mpv-playlist-play-item)
    (define-key map "d" #'brix-video-mpv-playlist-remove-item)
    (define-key map "k" #'brix-video-mpv-playlist-remove-item)
    (define-key map (kbd "M-<up>") #'brix-video-mpv-playlist-move-up)
    (define-key map (kbd "M-<down>") #'brix-video-mpv-playlist-move-down)
    (define-key map "S" #'brix-video-mpv-playlist-shuffle)
    (define-key map "L" #'brix-video-mpv-playlist-loop)
    (define-key map "a" #'brix-video-mpv-enqueue)
    (define-key map ">" #'brix-video-mpv-playlist-next)
    (define-key map "<" #'brix-video-mpv-playlist-prev)
    map)
  "Keys of `brix-video-mpv-playlist-mode'.")

(define-derived-mode brix-video-mpv-playlist-mode tabulated-list-mode "Video List"
  "Major mode of the list of a player buffer.
\\<brix-video-mpv-playlist-mode-map>\\[brix-video-mpv-playlist-play-item] plays \
the item at point, \\[brix-video-mpv-playlist-remove-item] removes it,
\\[brix-video-mpv-playlist-move-up] and \\[brix-video-mpv-playlist-move-down] \
move it; \\[brix-video-mpv-playlist-shuffle] shuffles the list and \
\\[brix-video-mpv-playlist-loop] loops it.

\\{brix-video-mpv-playlist-mode-map}"
  (setq tabulated-list-format [(" " 1 nil) ("#" 4 nil :right-align t) ("Item" 60 nil)])
  (setq tabulated-list-padding 1)
  (setq tabulated-list-sort-key nil)
  (add-hook 'tabulated-list-revert-hook #'brix-video-mpv--list-entries nil t)
  (tabulated-list-init-header))

(defun brix-video-mpv--list-entries ()
  "Fill `tabulated-list-entries' from the player's list."
  (let* ((player brix-video-mpv--list-player)
         (live (brix-video-mpv--player-buffer-p player))
         (entries (and live (brix-video-mpv-playlist-entries player)))
         (pos (and live (brix-video-mpv-playlist-position player))))
    (setq tabulated-list-entries
          (cl-loop for entry in entries
                   for i from 0
                   collect (list i (vector (if (eql i pos) "▶" " ")
                                           (number-to-string (1+ i))
                                           (brix-video-mpv--item-name entry)))))
    (setq mode-line-process
          (cond ((not live) " (player gone)")
                ((brix-video-mpv--true-p (brix-video-mpv-value "loop-playlist" player)) " loop")))))

(defun brix-video-mpv--list-buffer-name (player)
  "The name of the list buffer of PLAYER."
  (format "*video list: %s*" (brix-video-mpv--buffer-title player)))

(defun brix-video-mpv--list-buffers (player)
  "The live list buffers that show PLAYER's list."
  (cl-remove-if-not (lambda (b) (eq (buffer-local-value 'brix-video-mpv--list-player b) player))
                    (buffer-list)))

(defun brix-video-mpv--refresh-list-buffer (player)
  "Redraw the list buffers of PLAYER, keeping point on the same line."
  (dolist (buffer (brix-video-mpv--list-buffers player))
    (with-current-buffer buffer
      (let ((line (line-number-at-pos)))
        (tabulated-list-revert)
        (goto-char (point-min))
        (forward-line (1- line))))))

(defun brix-video-mpv-playlist (&optional buffer)
  "Show the list of BUFFER's player (default the current buffer) in a list buffer.
From a list buffer, refresh it."
  (interactive)
  (let* ((player (brix-video-mpv--player-buffer buffer))
         (list (or (car (brix-video-mpv--list-buffers player))
                   (get-buffer-create (brix-video-mpv--list-buffer-name player)))))
    (with-current-buffer list
      (unless (derived-mode-p 'brix-video-mpv-playlist-mode)
        (brix-video-mpv-playlist-mode))
      (setq brix-video-mpv--list-player player)
      (tabulated-list-revert)
      (goto-char (point-min))
      (let ((pos (brix-video-mpv-playlist-position player)))
        (when pos (forward-line pos))))
    (pop-to-buffer list)
    list))

(defun brix-video-mpv--list-item ()
  "The index of the item at point in a list buffer, or a `user-error'."
  (or (tabulated-list-get-id) (user-error "No item on this line")))

(defun brix-video-mpv--list-command (words)
  "Run mpv command WORDS in the player of the current list buffer."
  (let ((err (brix-video-mpv--mpv-command words brix-video-mpv--list-player)))
    (when err (user-error "%s" err))))

(defun brix-video-mpv-playlist-play-item ()
  "Play the item at point."
  (interactive)
  (brix-video-mpv--list-command
   (list "playlist-play-index" (brix-video-mpv--list-item))))

(defun brix-video-mpv-playlist-remove-item ()
  "Remove the item at point from the list (the one playing stops)."
  (interactive)
  (brix-video-mpv--list-command
   (list "playlist-remove" (brix-video-mpv--list-item))))

(defun brix-video-mpv--list-move (delta)
  "Move the item at point DELTA places (1 or -1), and point with it."
  (let* ((i (brix-video-mpv--list-item))
         (n (length (brix-video-mpv-playlist-entries brix-video-mpv--list-player)))
         (to (+ i delta)))
    (unless (and (>= to 0) (< to n))
      (user-error "No place to move to"))
    ;; "playlist-move I J" puts item I where item J is, before it.
    (brix-video-mpv--list-command
     (list "playlist-move" i (if (> delta 0) (1+ to) to)))
    (forward-line delta)))

(defun brix-video-mpv-playlist-move-up ()
  "Move the item at point one place up."
  (interactive)
  (brix-video-mpv--list-move -1))

(defun brix-video-mpv-playlist-move-down ()
  "Move the item at point one place down."
  (interactive)
  (brix-video-mpv--list-move 1))

(provide 'brix-video-mpv-playlist)
;;; brix-video-mpv-playlist.el ends here
