/*
 * fernhall-webhost: shows the page in a WebKitGTK view inside a GtkPlug, for the
 * application to embed into its window through XEmbed.
 *
 * Usage: fernhall-webhost <socket fd> <parent pid> <native calls: 1|0>
 *
 * The application and this program talk over a stream socket, one message a line,
 * fields separated by single spaces, texts in standard base64, numbers in decimal:
 *   to the application:   PLUG <xid>                       the plug to embed
 *                         GET <req> <b64 path+query>       a page file is wanted
 *                         CALL <page> <b64 json>           a native call {id, name, args}
 *                         LOADED                           the page has finished loading
 *   from the application: LOAD <b64 url>
 *                         RES <req> <status> <b64 mime> <b64 body>
 *                         RET <page> <id> <0|1> <b64 json> the answer to call <id>; an
 *                                                          empty json means no value
 * <page> counts the pages this view has shown; answers meant for an earlier page are
 * dropped, so a kept answer can never resolve a call of a newer page with the same id.
 *
 * Only the application's page itself (tarvo://app/ or tarvo://app/index.html) may call
 * native functions, and the view, in any frame, navigates nowhere else except to an
 * address the application loads itself. Other files under the application's address
 * (the vendor's cached mascots and banners among them) are only ever parts of the
 * page, never documents of their own with the page's address and its message handler.
 * Workers get no message handler at all.
 *
 * Output to the application is queued and written when the socket is writable, so
 * the view never blocks on a busy application.
 *
 * The page sees whether the window can be seen: once the plug is embedded, the view is
 * unmapped (its document becomes "hidden", and WebKit stops drawing and throttles the
 * page) while the plug's window is not viewable (the window minimised, unmapped or
 * hidden by its embedder), while the window manager marks the application's window
 * hidden (_NET_WM_STATE_HIDDEN, or WM_STATE iconic), and while X reports the plug fully
 * covered by other windows. The windows above the plug are watched for that; the view
 * is mapped again, with its keyboard focus, as soon as none of these holds. The program ends when the socket
 * closes or its parent dies.
 *
 * Test probe: when the environment holds FERNHALL_WEBHOST_TEXT_PROBE=<file> (only
 * tests set it), the text the page shows (document.body.innerText) is written to that
 * file whenever it changes, checked four times a second. Tests read what a person
 * would read, whatever fonts draw it.
 */
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#define SCHEME "tarvo"
#define ROOT "tarvo://app/"
/* Lines from the application: a whole page file, base64 (its limit is 64 MiB raw). */
#define MAX_IN_LINE (96u * 1024u * 1024u)
/* A call document from the page (the page-side bridge refuses larger ones itself). */
#define MAX_CALL (4u * 1024u * 1024u)

static int sock = -1;
static gboolean native_calls = TRUE;
static GString* inbuf;
static gboolean discarding;   /* inside an over-long line */
static GString* outbuf;
static guint out_watch;
static WebKitWebView* view;
static GHashTable* pending;   /* request number -> WebKitURISchemeRequest */
static guint64 next_request = 1;
static guint64 page_number;   /* counts committed loads */
static gchar* loaded_by_app;  /* the address the application asked for last */
static const char* text_probe; /* test probe: where the page's text goes */
static gchar* probed_text;    /* what was written there last */

/* Visibility of the embedded plug. */
#define MAX_WATCHED 32
static GtkWidget* plug;
static Display* xdisplay;
static Window plug_window;
static Window watched[MAX_WATCHED]; /* the plug's ancestors below the root, nearest first */
static int watched_count;
static gboolean plug_obscured;      /* X said the plug's window is fully covered */
static gboolean view_shown = TRUE;
static gboolean view_had_focus;
static guint visibility_idle;
static Atom atom_net_wm_state, atom_net_wm_state_hidden, atom_wm_state;

static void quit (void)
{
    gtk_main_quit();
}

static gboolean flush_out (GIOChannel* channel, GIOCondition condition, gpointer data)
{
    while (outbuf->len > 0)
    {
        ssize_t n = send (sock, outbuf->str, outbuf->len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
        {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return TRUE;
            quit();
            out_watch = 0;
            return FALSE;
        }
        g_string_erase (outbuf, 0, n);
    }
    out_watch = 0;
    return FALSE;
}

static void send_line (const char* line)
{
    g_string_append (outbuf, line);
    g_string_append_c (outbuf, '\n');
    if (out_watch == 0)
    {
        GIOChannel* channel = g_io_channel_unix_new (sock);
        out_watch = g_io_add_watch (channel, G_IO_OUT | G_IO_ERR | G_IO_HUP, flush_out, NULL);
        g_io_channel_unref (channel);
    }
}

static void send_b64 (const char* verb, const char* extra, const guchar* data, gsize size)
{
    gchar* b64 = g_base64_encode (data, size);
    gchar* line = extra != NULL ? g_strdup_printf ("%s %s %s", verb, extra, b64)
                                : g_strdup_printf ("%s %s", verb, b64);
    send_line (line);
    g_free (line);
    g_free (b64);
}

static gboolean is_decimal (const char* s)
{
    if (s == NULL || *s == '\0' || strlen (s) > 19)
        return FALSE;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return FALSE;
    return TRUE;
}

static gboolean is_base64 (const char* s)
{
    size_t n = strlen (s);
    if (n % 4 != 0)
        return FALSE;
    for (size_t i = 0; i < n; ++i)
    {
        char c = s[i];
        if (g_ascii_isalnum (c) || c == '+' || c == '/')
            continue;
        if (c == '=' && i + 2 >= n && (i + 1 == n || s[i + 1] == '='))
            continue;
        return FALSE;
    }
    return TRUE;
}

static gboolean is_app_address (const char* uri)
{
    return uri != NULL && g_str_has_prefix (uri, ROOT);
}

/* The page: the application's root or its index.html, with or without a query or a
 * fragment. */
static gboolean is_page_address (const char* uri)
{
    if (! is_app_address (uri))
        return FALSE;
    const char* rest = uri + strlen (ROOT);
    if (g_str_has_prefix (rest, "index.html"))
        rest += strlen ("index.html");
    return *rest == '\0' || *rest == '?' || *rest == '#';
}

static void finish_request (WebKitURISchemeRequest* request, int status, const char* mime, GBytes* body)
{
    GInputStream* stream = g_memory_input_stream_new_from_bytes (body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, (gint64) g_bytes_get_size (body));
    webkit_uri_scheme_response_set_status (response, (guint) status,
                                           status == 200 ? "OK" : status == 404 ? "Not Found" : "Error");
    webkit_uri_scheme_response_set_content_type (response, mime);
    SoupMessageHeaders* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append (headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers (response, headers);
    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
}

static void on_scheme_request (WebKitURISchemeRequest* request, gpointer data)
{
    const char* uri = webkit_uri_scheme_request_get_uri (request);
    if (! is_app_address (uri))
    {
        GBytes* empty = g_bytes_new (NULL, 0);
        finish_request (request, 404, "text/plain", empty);
        g_bytes_unref (empty);
        return;
    }

    const char* path = uri + strlen (ROOT) - 1;   /* keeps the leading "/" */
    guint64 id = next_request++;
    g_hash_table_insert (pending, g_memdup2 (&id, sizeof id), g_object_ref (request));

    gchar num[32];
    g_snprintf (num, sizeof num, "%" G_GUINT64_FORMAT, id);
    send_b64 ("GET", num, (const guchar*) path, strlen (path));
}

static void on_script_message (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data)
{
    if (! native_calls || ! is_page_address (webkit_web_view_get_uri (view)))
        return;
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return;
    gchar* text = jsc_value_to_string (value);
    size_t len = strlen (text);
    if (len <= MAX_CALL)
    {
        gchar num[32];
        g_snprintf (num, sizeof num, "%" G_GUINT64_FORMAT, page_number);
        send_b64 ("CALL", num, (const guchar*) text, len);
    }
    g_free (text);
}

static void on_load_changed (WebKitWebView* v, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_COMMITTED)
        ++page_number;
    else if (event == WEBKIT_LOAD_FINISHED)
        send_line ("LOADED");
}

static gboolean on_decide_policy (WebKitWebView* v, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
        if (! is_page_address (uri) && ! (loaded_by_app != NULL && uri != NULL && strcmp (uri, loaded_by_app) == 0))
        {
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }
    }
    return FALSE;
}

/* --- visibility of the window ------------------------------------------------------ */

static gboolean is_watched (Window w)
{
    for (int i = 0; i < watched_count; ++i)
        if (watched[i] == w)
            return TRUE;
    return FALSE;
}

/* Whether the window manager marks `w` hidden or iconic. */
static gboolean marked_hidden (Window w)
{
    gboolean hidden = FALSE;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    if (XGetWindowProperty (xdisplay, w, atom_net_wm_state, 0, 64, False, XA_ATOM, &type, &format,
                            &count, &after, &data) == Success && data != NULL)
    {
        if (type == XA_ATOM && format == 32)
            for (unsigned long i = 0; i < count; ++i)
                if (((Atom*) data)[i] == atom_net_wm_state_hidden)
                    hidden = TRUE;
        XFree (data);
    }
    data = NULL;
    if (XGetWindowProperty (xdisplay, w, atom_wm_state, 0, 2, False, atom_wm_state, &type, &format,
                            &count, &after, &data) == Success && data != NULL)
    {
        if (type == atom_wm_state && format == 32 && count >= 1 && ((long*) data)[0] == IconicState)
            hidden = TRUE;
        XFree (data);
    }
    return hidden;
}

/* Selects structure and property events on every ancestor of the plug's window
 * below the root, so that unmapping, reparenting and window-manager states anywhere
 * above the plug reach us. Run again whenever one of them is reparented. */
static void watch_ancestors (void)
{
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push (display);
    watched_count = 0;
    Window w = plug_window;
    while (watched_count < MAX_WATCHED)
    {
        Window root = 0, parent = 0, *children = NULL;
        unsigned int n = 0;
        if (! XQueryTree (xdisplay, w, &root, &parent, &children, &n))
            break;
        if (children != NULL)
            XFree (children);
        if (parent == 0 || parent == root)
            break;
        XWindowAttributes a;
        if (XGetWindowAttributes (xdisplay, parent, &a))
            XSelectInput (xdisplay, parent, a.your_event_mask | StructureNotifyMask | PropertyChangeMask);
        watched[watched_count++] = parent;
        w = parent;
    }
    gdk_x11_display_error_trap_pop_ignored (display);
}

static void show_view (gboolean shown)
{
    if (shown == view_shown)
        return;
    view_shown = shown;
    GtkWidget* widget = GTK_WIDGET (view);
    if (! shown)
    {
        /* Hiding takes the window's focus away from the view; it gets it back. */
        view_had_focus = gtk_window_get_focus (GTK_WINDOW (plug)) == widget;
        gtk_widget_set_child_visible (widget, FALSE);
    }
    else
    {
        gtk_widget_set_child_visible (widget, TRUE);
        if (view_had_focus)
            gtk_widget_grab_focus (widget);
    }
}

static gboolean update_visibility (gpointer data)
{
    visibility_idle = 0;
    if (plug_window == 0)
        return G_SOURCE_REMOVE;
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push (display);
    gboolean visible = ! plug_obscured;
    XWindowAttributes a;
    if (! XGetWindowAttributes (xdisplay, plug_window, &a) || a.map_state != IsViewable)
        visible = FALSE;
    for (int i = 0; visible && i < watched_count; ++i)
        if (marked_hidden (watched[i]))
            visible = FALSE;
    gdk_x11_display_error_trap_pop_ignored (display);
    show_view (visible);
    return G_SOURCE_REMOVE;
}

static void schedule_visibility (void)
{
    if (visibility_idle == 0)
        visibility_idle = g_idle_add (update_visibility, NULL);
}

static GdkFilterReturn on_x_event (GdkXEvent* native, GdkEvent* event, gpointer data)
{
    XEvent* e = (XEvent*) native;
    if (plug_window == 0)
        return GDK_FILTER_CONTINUE;
    const Window w = e->xany.window;
    switch (e->type)
    {
        case VisibilityNotify:
            if (w == plug_window)
            {
                plug_obscured = e->xvisibility.state == VisibilityFullyObscured;
                schedule_visibility();
            }
            break;
        case ReparentNotify:
            if (w == plug_window || is_watched (w))
            {
                watch_ancestors();
                schedule_visibility();
            }
            break;
        case MapNotify:
        case UnmapNotify:
            if (w == plug_window || is_watched (w))
                schedule_visibility();
            break;
        case PropertyNotify:
            if (is_watched (w) && (e->xproperty.atom == atom_net_wm_state || e->xproperty.atom == atom_wm_state))
                schedule_visibility();
            break;
        default:
            break;
    }
    return GDK_FILTER_CONTINUE;
}

/* From the moment the plug is embedded, the view follows the window's visibility.
 * (A plug that nobody embeds keeps its view mapped, as before.) */
static void on_embedded (GtkPlug* p, gpointer data)
{
    GdkWindow* window = gtk_widget_get_window (plug);
    if (window == NULL || ! GDK_IS_X11_WINDOW (window))
        return;
    if (plug_window == 0)
    {
        xdisplay = GDK_DISPLAY_XDISPLAY (gdk_window_get_display (window));
        atom_net_wm_state = XInternAtom (xdisplay, "_NET_WM_STATE", False);
        atom_net_wm_state_hidden = XInternAtom (xdisplay, "_NET_WM_STATE_HIDDEN", False);
        atom_wm_state = XInternAtom (xdisplay, "WM_STATE", False);
        gdk_window_set_events (window, gdk_window_get_events (window) | GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
        gdk_window_add_filter (NULL, on_x_event, NULL);
        plug_window = GDK_WINDOW_XID (window);
    }
    watch_ancestors();
    schedule_visibility();
}

static void on_probe_text (GObject* source, GAsyncResult* result, gpointer data)
{
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, NULL);
    if (value == NULL)
        return;
    if (jsc_value_is_string (value))
    {
        gchar* text = jsc_value_to_string (value);
        if (probed_text == NULL || strcmp (text, probed_text) != 0)
        {
            /* Written aside and renamed over the file: a reader never sees half of it. */
            if (g_file_set_contents (text_probe, text, -1, NULL))
            {
                g_free (probed_text);
                probed_text = text;
                text = NULL;
            }
        }
        g_free (text);
    }
    g_object_unref (value);
}

static gboolean probe_page_text (gpointer data)
{
    static const char script[] = "document.body ? document.body.innerText : ''";
    webkit_web_view_evaluate_javascript (view, script, -1, NULL, NULL, NULL, on_probe_text, NULL);
    return G_SOURCE_CONTINUE;
}

/* A JavaScript string literal holding `text` (UTF-8), every character that could end
 * or bend it escaped. */
static gchar* js_string (const char* text)
{
    GString* s = g_string_new ("\"");
    for (const unsigned char* p = (const unsigned char*) text; *p; ++p)
    {
        unsigned char c = *p;
        if (c == '"' || c == '\\') { g_string_append_c (s, '\\'); g_string_append_c (s, (char) c); }
        else if (c < 0x20 || c == 0x7f) g_string_append_printf (s, "\\u%04x", c);
        else if (c == 0xe2 && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9))
        {
            g_string_append (s, p[2] == 0xa8 ? "\\u2028" : "\\u2029");
            p += 2;
        }
        else g_string_append_c (s, (char) c);
    }
    g_string_append_c (s, '"');
    return g_string_free (s, FALSE);
}

static gchar* decode_text (const char* b64)
{
    gsize n = 0;
    guchar* raw = g_base64_decode (b64, &n);
    gchar* text = g_strndup ((const gchar*) raw, n);   /* stops at an embedded NUL */
    g_free (raw);
    return text;
}

static void handle_line (char* line)
{
    gchar** parts = g_strsplit (line, " ", 6);
    guint count = g_strv_length (parts);

    if (count == 2 && strcmp (parts[0], "LOAD") == 0 && is_base64 (parts[1]))
    {
        g_free (loaded_by_app);
        loaded_by_app = decode_text (parts[1]);
        webkit_web_view_load_uri (view, loaded_by_app);
    }
    else if (count == 5 && strcmp (parts[0], "RES") == 0 && is_decimal (parts[1]) && is_decimal (parts[2])
             && is_base64 (parts[3]) && is_base64 (parts[4]))
    {
        guint64 id = g_ascii_strtoull (parts[1], NULL, 10);
        WebKitURISchemeRequest* request = g_hash_table_lookup (pending, &id);
        int status = atoi (parts[2]);
        if (request != NULL && status >= 100 && status <= 599)
        {
            gchar* mime = decode_text (parts[3]);
            gsize n = 0;
            guchar* body = g_base64_decode (parts[4], &n);
            GBytes* bytes = g_bytes_new_take (body, n);
            finish_request (request, status, mime[0] != '\0' ? mime : "application/octet-stream", bytes);
            g_bytes_unref (bytes);
            g_free (mime);
            g_hash_table_remove (pending, &id);
        }
    }
    else if (count == 5 && strcmp (parts[0], "RET") == 0 && is_decimal (parts[1]) && is_decimal (parts[2])
             && (strcmp (parts[3], "0") == 0 || strcmp (parts[3], "1") == 0) && is_base64 (parts[4]))
    {
        guint64 page = g_ascii_strtoull (parts[1], NULL, 10);
        if (page == page_number)
        {
            gchar* json = decode_text (parts[4]);
            gchar* literal = js_string (json);
            /* The answer is handed over as a string and parsed in the page: a value that
             * is not valid JSON rejects the call instead of breaking the script. */
            gchar* script = g_strdup_printf (
                "(function(){var n=window.__tarvoNative;if(!n)return;var t=%s,v;"
                "if(t!==''){try{v=JSON.parse(t);}catch(e){n.complete(%s,false,'The native answer could not be read');return;}}"
                "n.complete(%s,%s,v);})();",
                literal, parts[2], parts[2], strcmp (parts[3], "1") == 0 ? "true" : "false");
            webkit_web_view_evaluate_javascript (view, script, -1, NULL, NULL, NULL, NULL, NULL);
            g_free (script);
            g_free (literal);
            g_free (json);
        }
    }
    g_strfreev (parts);
}

static gboolean on_socket (GIOChannel* channel, GIOCondition condition, gpointer data)
{
    char buffer[65536];
    ssize_t n = recv (sock, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return TRUE;
    if (n <= 0)
    {
        quit();
        return FALSE;
    }

    const char* p = buffer;
    size_t left = (size_t) n;
    while (left > 0)
    {
        const char* nl = memchr (p, '\n', left);
        size_t chunk = nl != NULL ? (size_t) (nl - p) : left;
        if (! discarding)
        {
            if (inbuf->len + chunk > MAX_IN_LINE)
            {
                g_string_truncate (inbuf, 0);
                discarding = TRUE;   /* a runaway line: drop all of it */
            }
            else
            {
                g_string_append_len (inbuf, p, (gssize) chunk);
                if (nl != NULL)
                {
                    handle_line (inbuf->str);
                    g_string_truncate (inbuf, 0);
                }
            }
        }
        if (nl == NULL)
            break;
        discarding = FALSE;
        p += chunk + 1;
        left -= chunk + 1;
    }
    return TRUE;
}

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf (stderr, "usage: fernhall-webhost <socket fd> <parent pid> [<native calls: 1|0>]\n");
        return 2;
    }
    sock = atoi (argv[1]);
    const long parent = atol (argv[2]);
    native_calls = argc < 4 || strcmp (argv[3], "0") != 0;

    /* Gone with the parent, also when it dies before the socket would tell us. */
    signal (SIGTERM, SIG_DFL);   /* an ignored SIGTERM would be inherited */
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    if ((long) getppid() != parent)
        return 0;
    if (fcntl (sock, F_GETFD) < 0)
        return 2;
    fcntl (sock, F_SETFD, FD_CLOEXEC);   /* not for WebKit's own processes */

    /* The view draws in software (see the settings below); WebKit's DMA-BUF renderer
     * would only set up graphics buffers it never uses. Read by WebKit itself, before
     * the first view exists. */
    g_setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
    /* WebKit's memory monitor on this side reads the system's memory figures every
     * few seconds for the whole life of the view, also while the window is minimised,
     * to tell web processes to drop caches when memory runs short: one small local
     * page has next to nothing to drop. */
    g_setenv ("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", TRUE);

    gtk_init (&argc, &argv);
    inbuf = g_string_new (NULL);
    outbuf = g_string_new (NULL);
    pending = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_object_unref);

    /* Ephemeral: the view keeps no cache, cookies or storage on disk (all the
     * program keeps lives in the application's own data folder). */
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme (context, SCHEME, on_scheme_request, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, SCHEME);
    /* One local page: the smallest caches, and no spelling dictionaries. */
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled (context, FALSE);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (native_calls)
    {
        g_signal_connect (content, "script-message-received::tarvoNative", G_CALLBACK (on_script_message), NULL);
        webkit_user_content_manager_register_script_message_handler (content, "tarvoNative");
    }

    view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", content, NULL));
    WebKitSettings* settings = webkit_web_view_get_settings (view);
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures (settings, FALSE);
    /* What the page never uses is not set up: no storage, media, WebGL, audio or
     * real-time connections, no page cache (there is no going back) and no DNS
     * prefetching (the page has no network). */
    webkit_settings_set_enable_webgl (settings, FALSE);
    webkit_settings_set_enable_webaudio (settings, FALSE);
    webkit_settings_set_enable_media (settings, FALSE);
    webkit_settings_set_enable_mediasource (settings, FALSE);
    webkit_settings_set_enable_encrypted_media (settings, FALSE);
    webkit_settings_set_enable_media_stream (settings, FALSE);
    webkit_settings_set_enable_webrtc (settings, FALSE);
    webkit_settings_set_enable_html5_local_storage (settings, FALSE);
    webkit_settings_set_enable_html5_database (settings, FALSE);
    webkit_settings_set_enable_offline_web_application_cache (settings, FALSE);
    webkit_settings_set_enable_page_cache (settings, FALSE);
    webkit_settings_set_enable_dns_prefetching (settings, FALSE);

    /* Until the page paints, the view and the plug show the window's own light grey. */
    GdkRGBA grey = { 227 / 255.0, 229 / 255.0, 232 / 255.0, 1.0 };
    webkit_web_view_set_background_color (view, &grey);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data (css, "window, plug { background-color: rgb(227,229,232); }", -1, NULL);
    gtk_style_context_add_provider_for_screen (gdk_screen_get_default(), GTK_STYLE_PROVIDER (css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    g_signal_connect (view, "load-changed", G_CALLBACK (on_load_changed), NULL);
    g_signal_connect (view, "decide-policy", G_CALLBACK (on_decide_policy), NULL);

    plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
    g_signal_connect (plug, "destroy", G_CALLBACK (gtk_main_quit), NULL);
    g_signal_connect (plug, "embedded", G_CALLBACK (on_embedded), NULL);
    gtk_widget_show_all (plug);

    GIOChannel* channel = g_io_channel_unix_new (sock);
    g_io_add_watch (channel, G_IO_IN | G_IO_HUP | G_IO_ERR, on_socket, NULL);

    text_probe = g_getenv ("FERNHALL_WEBHOST_TEXT_PROBE");
    if (text_probe != NULL && text_probe[0] != '\0')
        g_timeout_add (250, probe_page_text, NULL);

    gchar* id = g_strdup_printf ("PLUG %lu", (unsigned long) gtk_plug_get_id (GTK_PLUG (plug)));
    send_line (id);
    g_free (id);

    gtk_main();
    return 0;
}
