<?php
// The batch page of the update server. The launcher posts one form field,
// "files": a bzip2-compressed list of names ("<path>.bz2" joined by "*",
// paths with "\" separators). The answer is the named files' bzip2 streams
// back to back, in the order named, each streamed from disk without being
// held in memory. At the first name this folder cannot supply, the answer
// ends with "Missing <name>" (the name as requested). Names that would
// leave this folder, or that do not name a ".bz2" file, count as missing.
// Needs only PHP's bz2 extension; works under any PHP-capable web server.

declare(strict_types=1);

set_time_limit(0);
@ini_set('zlib.output_compression', '0');
@ini_set('output_buffering', '0');
while (ob_get_level() > 0) {
    ob_end_clean();
}
// Output leaves in pieces of about 64 KiB: small files share a piece
// instead of costing a network write each, and no file is held whole.
ob_start(null, 65536);
header('Content-Type: application/octet-stream');
header('Cache-Control: no-store');

// The file below $root that $name stands for, or null when it must be
// refused: absolute names, empty, "." and ".." segments, control
// characters, anything but a regular ".bz2" file, and links that resolve
// outside the root.
function resolve_name(string $root, string $name): ?string
{
    if ($name === '' || preg_match('/[\x00-\x1f\x7f]/', $name) === 1) {
        return null;
    }
    $relative = str_replace('\\', '/', $name);
    if ($relative[0] === '/' || strpos($relative, ':') !== false || substr($relative, -4) !== '.bz2') {
        return null;
    }
    foreach (explode('/', $relative) as $segment) {
        if ($segment === '' || $segment === '.' || $segment === '..') {
            return null;
        }
    }
    $real = realpath($root . '/' . $relative);
    if ($real === false || strncmp($real, $root . '/', strlen($root) + 1) !== 0 || !is_file($real)) {
        return null;
    }
    return $real;
}

function send_file(string $path): bool
{
    $in = fopen($path, 'rb');
    if ($in === false) {
        return false;
    }
    while (!feof($in)) {
        $chunk = fread($in, 65536);
        if ($chunk === false) {
            break;
        }
        echo $chunk;
        if (connection_aborted()) {
            break;
        }
    }
    fclose($in);
    return true;
}

$root = realpath(__DIR__);
$posted = $_POST['files'] ?? null;
$list = is_string($posted) && $posted !== '' ? bzdecompress($posted) : false;
if (!is_string($list)) {
    http_response_code(400);
    echo "Bad request: the posted list of files could not be read";
    exit;
}

foreach (explode('*', $list) as $name) {
    $path = resolve_name($root, $name);
    if ($path === null || !send_file($path)) {
        echo 'Missing ' . $name;
        break;
    }
    if (connection_aborted()) {
        break;
    }
}
ob_end_flush();
