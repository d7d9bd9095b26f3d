vcl 4.1;
# Varnish as the edge cache in front of an update server's origin (nginx
# with deploy/cdn/origin.conf or deploy/nginx/update-server.conf). How long
# each object stays comes from the origin's Cache-Control headers: store
# objects a year, the update list and its signature a few seconds, .bz2
# files only with a check at the origin before each use. Replace:
#   @ORIGIN_HOST@  the origin's address as the edge reaches it, e.g. 127.0.0.1
#   @ORIGIN_PORT@  its port (plain HTTP; the edge and the origin share a network)

backend origin {
    .host = "@ORIGIN_HOST@";
    .port = "@ORIGIN_PORT@";
    .connect_timeout = 5s;
    .first_byte_timeout = 60s;
    .between_bytes_timeout = 30s;
}

sub vcl_recv {
    # download.php's batches (POST) cannot be cached: they go to the origin
    # as they are.
    if (req.method != "GET" && req.method != "HEAD") {
        return (pass);
    }
    # The update server neither sets nor reads cookies: one must not split
    # or bypass the cache.
    unset req.http.Cookie;
    return (hash);
}

sub vcl_backend_response {
    if (bereq.url ~ "\.bz2(\?.*)?$") {
        # Kept only to ask the origin "still this one?" (If-None-Match, a
        # 304 when unchanged) before each use, never served unasked. (Varnish
        # looks past an object whose lifetime is zero: one millisecond.)
        set beresp.ttl = 0.001s;
        set beresp.grace = 0s;
        set beresp.keep = 1h;
        return (deliver);
    }
    if (bereq.url ~ "/files\.xml(\.sig)?(\?.*)?$") {
        # A list served after its lifetime could outlive the chunks it names
        # once they are pruned, and drift further from its signature. Kept
        # past it only to ask the origin "still this one?": an unchanged list
        # then costs the origin a 304, not its whole body every few seconds.
        set beresp.grace = 0s;
        set beresp.keep = 1h;
    }
}
