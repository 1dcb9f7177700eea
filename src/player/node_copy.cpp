/*
 * Deep-copies mpv nodes into memory the module owns and frees those copies. clone first sets every
 * destination to NONE and sets its format only once its storage is in place. So a failed
 * allocation, bad input or nesting that is too deep leaves a NONE node or a partly filled list.
 * brix_mpv_node_clone_free walks either one, releasing with free() each part clone allocated.
 */
#include "player/node_copy.h"

#include <cstdlib>
#include <cstring>

#include "player/mpv_enum.h"

namespace {

char *dup_text(const char *s) {
    if (!s) return nullptr;
    std::size_t n = std::strlen(s) + 1;
    auto *c = static_cast<char *>(std::malloc(n));
    if (c) std::memcpy(c, s, n);
    return c;
}

// The whole node is zeroed so no stale pointer survives, then marked NONE.
void set_none(mpv_node *n) {
    std::memset(n, 0, sizeof *n);
    n->format = MPV_FORMAT_NONE;
}

void clone(mpv_node *dst, const mpv_node *src, int depth) {
    set_none(dst);
    if (!src) return;
    const int32_t format = brix_mpv_enum_int(src->format);
    switch (format) {
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
        // A null text converts to nil either way.
        dst->u.string = dup_text(src->u.string);
        // The format goes with the text only, so a failed copy leaves NONE.
        if (dst->u.string) dst->format = src->format;
        return;
    case MPV_FORMAT_FLAG:
    case MPV_FORMAT_INT64:
    case MPV_FORMAT_DOUBLE:
        std::memcpy(dst, src, sizeof *dst);
        return;
    case MPV_FORMAT_NODE_ARRAY:
    case MPV_FORMAT_NODE_MAP: {
        const mpv_node_list *list = src->u.list;
        const bool map = format == MPV_FORMAT_NODE_MAP;
        // Empty, malformed or too deeply nested lists stay NONE; a list met at depth
        // BRIX_NODE_MAX_DEPTH is cut off there.
        if (!list || list->num <= 0 || !list->values || (map && !list->keys) ||
            depth >= BRIX_NODE_MAX_DEPTH)
            return;
        auto *out = static_cast<mpv_node_list *>(std::calloc(1, sizeof(mpv_node_list)));
        if (!out) return;
        const auto num = static_cast<std::size_t>(list->num);
        out->values = static_cast<mpv_node *>(std::calloc(num, sizeof(mpv_node)));
        out->keys = map ? static_cast<char **>(std::calloc(num, sizeof(char *))) : nullptr;
        if (!out->values || (map && !out->keys)) {
            std::free(out->values);
            std::free(out->keys);
            std::free(out);
            return;
        }
        // The calloc'd slots are zero, that is NONE nodes and null keys, so a list whose children
        // failed to copy can still be walked and freed.
        out->num = list->num;
        dst->u.list = out;
        dst->format = src->format;
        for (std::size_t i = 0; i < num; i++) {
            clone(&out->values[i], &list->values[i], depth + 1);
            // A key that fails to copy stays null, which the free function passes to free()
            // unharmed.
            if (map) out->keys[i] = dup_text(list->keys[i]);
        }
        return;
    }
    case MPV_FORMAT_BYTE_ARRAY: {
        const mpv_byte_array *ba = src->u.ba;
        if (!ba || !ba->data) return;
        auto *out = static_cast<mpv_byte_array *>(std::malloc(sizeof(mpv_byte_array)));
        // A size of 0 still allocates one byte, so a null from malloc means only failure.
        void *bytes = std::malloc(ba->size ? ba->size : 1);
        if (!out || !bytes) {
            std::free(out);
            std::free(bytes);
            return;
        }
        std::memcpy(bytes, ba->data, ba->size);
        out->data = bytes;
        out->size = ba->size;
        dst->u.ba = out;
        dst->format = MPV_FORMAT_BYTE_ARRAY;
        return;
    }
    default:
        return;
    }
}

}  // namespace

void brix_mpv_node_clone(mpv_node *dst, const mpv_node *src) { clone(dst, src, 0); }

void brix_mpv_node_clone_free(mpv_node *node) {
    if (!node) return;
    switch (brix_mpv_enum_int(node->format)) {
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
        std::free(node->u.string);
        break;
    case MPV_FORMAT_NODE_ARRAY:
    case MPV_FORMAT_NODE_MAP:
        if (mpv_node_list *list = node->u.list) {
            for (int i = 0; i < list->num; i++) {
                // Recursion follows clone, so its depth has the same limit.
                brix_mpv_node_clone_free(&list->values[i]);
                if (list->keys) std::free(list->keys[i]);
            }
            std::free(list->values);
            std::free(list->keys);
            std::free(list);
        }
        break;
    case MPV_FORMAT_BYTE_ARRAY:
        if (node->u.ba) std::free(node->u.ba->data);
        std::free(node->u.ba);
        break;
    default:
        break;
    }
    // The node is left NONE, so freeing it again does nothing.
    set_none(node);
}
