/*
 * Turns an mpv_node tree into fresh Lisp values by recursive descent. brix_mpv_node_to_lisp
 * interns nil, t and cons once into a node_ctx, which convert passes down through every level of
 * the tree. convert chooses by the node's format: scalars map directly to Lisp values, arrays and
 * maps are built back to front so that the results keep libmpv's order, and a list at the depth
 * limit, or any malformed part, becomes nil rather than an error.
 */
#include "module/node_to_lisp.h"

#include <cstdint>

#include "module/lisp_convert.h"
#include "player/mpv_enum.h"

namespace {

// Interned once per conversion rather than once per node.
struct node_ctx {
    // The module API has no cons entry, so pairs are made by calling the Lisp function that this
    // field holds, through funcall.
    emacs_env *env;
    emacs_value nil;
    emacs_value t;
    emacs_value cons;
};

// Returns (CAR . CDR) by calling the interned cons function.
emacs_value make_cons(const node_ctx &c, emacs_value car, emacs_value cdr) {
    emacs_value args[] = {car, cdr};
    return c.env->funcall(c.env, c.cons, 2, args);
}

// depth is 0 for the top node and grows by one with each level of arrays or maps, so recursion
// stops once BRIX_NODE_MAX_DEPTH is reached.
emacs_value convert(const node_ctx &c, const mpv_node *node, int depth) {
    if (!node) return c.nil;
    emacs_env *env = c.env;
    const int32_t format = brix_mpv_enum_int(node->format);
    switch (format) {
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
        return brix_make_str(env, node->u.string);
    case MPV_FORMAT_FLAG:
        return node->u.flag ? c.t : c.nil;
    case MPV_FORMAT_INT64:
        return env->make_integer(env, static_cast<intmax_t>(node->u.int64));
    case MPV_FORMAT_DOUBLE:
        return env->make_float(env, node->u.double_);
    case MPV_FORMAT_NODE_ARRAY:
    case MPV_FORMAT_NODE_MAP: {
        const mpv_node_list *list = node->u.list;
        // An empty array or map gives nil, the same value as an empty list. A list found at depth
        // BRIX_NODE_MAX_DEPTH or deeper also gives nil, while scalars at that depth still convert.
        if (!list || list->num <= 0 || !list->values || depth >= BRIX_NODE_MAX_DEPTH) return c.nil;
        const bool map = format == MPV_FORMAT_NODE_MAP;
        if (map && !list->keys) return c.nil;
        // Built from the back so that consing on the front keeps libmpv's order.
        emacs_value out = c.nil;
        // Example: for values [a, b, c], i = 2 gives (c), i = 1 gives (b c) and i = 0 gives (a b
        // c).
        for (int i = list->num - 1; i >= 0; --i) {
            emacs_value item;
            if (map) {
                emacs_value key = brix_make_str(env, list->keys[i]);
                item = make_cons(c, key, convert(c, &list->values[i], depth + 1));
            } else {
                item = convert(c, &list->values[i], depth + 1);
            }
            out = make_cons(c, item, out);
        }
        return out;
    }
    case MPV_FORMAT_BYTE_ARRAY: {
        const mpv_byte_array *ba = node->u.ba;
        // The length passed to make_unibyte_string is a ptrdiff_t, so a size above PTRDIFF_MAX
        // could not be represented and yields nil instead.
        if (!ba || !ba->data || ba->size > static_cast<size_t>(PTRDIFF_MAX)) return c.nil;
        return env->make_unibyte_string(env, static_cast<const char *>(ba->data),
                                        static_cast<ptrdiff_t>(ba->size));
    }
    default:  // MPV_FORMAT_NONE, MPV_FORMAT_NODE and unknown formats
        return c.nil;
    }
}

}  // namespace

emacs_value brix_mpv_node_to_lisp(emacs_env *env, const mpv_node *node) {
    // These values are valid only in this env, so they are interned on each call and never cached
    // across calls.
    node_ctx c{env, env->intern(env, "nil"), env->intern(env, "t"), env->intern(env, "cons")};
    return convert(c, node, 0);
}
