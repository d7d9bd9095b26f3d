<?php
// The batch page of the update server. The launcher posts one form field,
// "files": a bzip2-compressed list of names ("<path>.bz2" joined by "*",
// paths with "\" separators). The answer is the named files' bzip2 streams
// back to back, in the order named, each streamed from disk without being
// held in memory. At the first name this folder cannot supply, the answer
// ends with "Missing <name>" (the name as requested). Names that would
// leave this folder, or that do not name a ".bz2" file, count as missing.
// Needs only PHP's bz2 extension; works under any PHP-capable web server.
//
// Whatever is posted, one request costs a bounded amount of memory, time
// and bandwidth. Every limit below lies far beyond what the launcher asks
// for (its batches name files whose .bz2 sizes add up to at most
// 18874368 bytes plus one file of at most 9437184 bytes); a request beyond
// one is refused as a whole with a 4xx status and a short plain text, so
// that nothing which looks like a valid batch ever leaves for it.

declare(strict_types=1);

// The request body as posted ("files=" and the escaped field). PHP's own
// post_max_size (8 MiB by default) applies as well; the smaller one wins.
const MAX_BODY_BYTES = 8 << 20;
// The field after unescaping, i.e. the bzip2 data of the list. Escaping
// triples a byte at most, so 2 MiB of it still fits in MAX_BODY_BYTES.
const MAX_FIELD_BYTES = 2 << 20;
// The list once decompressed; checked while decompressing, so a bzip2 bomb
// is stopped after this many bytes instead of filling the memory.
const MAX_LIST_BYTES = 8 << 20;
// Names in one list. The launcher would need 100000 files in a row whose
// .bz2 average under 290 bytes (bzip2 alone adds about 40) to get here.
const MAX_NAMES = 100000;
// Bytes of files one answer may carry: more than twice the launcher's
// largest batch (28311552 bytes), far less than the memory or bandwidth an
// attacker could otherwise draw with one small post.
const MAX_REPLY_BYTES = 64 << 20;
// A missing name is echoed at most this long. The launcher's request texts
// hold at most 4095 bytes, so its names always come back whole.
const MAX_NAME_SHOWN = 4096;
// How many times larger than its posted bzip2 data a list may decompress
// (beyond one piece). Lists of real paths stay under 100; a bomb is
// refused after decompressing at most this multiple of what it posted.
const MAX_EXPANSION = 1000;
// Pieces in which the list is decompressed: small, so that a list refused
// early has cost little.
const LIST_PIECE_BYTES = 65536;
// Pieces in which files are sent: under load
// on nginx with PHP-FPM, 256 KiB pieces cost fewer writes than 64 KiB ones.
const PIECE_BYTES = 262144;

set_time_limit(0);
@ini_set('zlib.output_compression', '0');
@ini_set('output_buffering', '0');
while (ob_get_level() > 0) {
    ob_end_clean();
}

// For tests and load measurements only: with DOWNLOAD_PHP_MEMORY_LOG set in
// the environment, each request appends its peak memory (bytes, as counted
// against memory_limit) to that file.
$memoryLog = getenv('DOWNLOAD_PHP_MEMORY_LOG');
if (is_string($memoryLog) && $memoryLog !== '') {
    register_shutdown_function(static function () use ($memoryLog): void {
        file_put_contents($memoryLog, memory_get_peak_usage(true) . "\n", FILE_APPEND | LOCK_EX);
    });
}

// Ends the request with a short plain-text refusal.
function refuse(int $status, string $text): void
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=UTF-8');
    header('Cache-Control: no-store');
    echo $text, "\n";
    exit;
}

function shown(string $name, int $limit = MAX_NAME_SHOWN): string
{
    return strlen($name) > $limit ? substr($name, 0, $limit) : $name;
}

// Bytes as PHP's ini settings write them ("8M", "512K", "1G", "0").
function ini_bytes(string $value): int
{
    $value = trim($value);
    $number = (int) $value;
    switch (strtoupper(substr($value, -1))) {
        case 'G':
            return $number << 30;
        case 'M':
            return $number << 20;
        case 'K':
            return $number << 10;
    }
    return $number;
}

// The decompressed list, read in bounded pieces from the posted bzip2 data.
// Refuses the request when the data is not one whole bzip2 stream, when
// the list outgrows MAX_LIST_BYTES or MAX_EXPANSION times the posted field,
// or when it names more than MAX_NAMES: each checked as every piece
// arrives, so that a few hundred bytes that decompress into megabytes cost
// only the first pieces, and the work of decompressing stays in proportion
// to what was posted.
function read_list(string $field): string
{
    $packed = tmpfile();
    if ($packed === false || fwrite($packed, $field) !== strlen($field) || !fflush($packed)) {
        refuse(503, 'Service unavailable: no room for the posted list of files');
    }
    $in = @fopen('compress.bzip2://' . stream_get_meta_data($packed)['uri'], 'rb');
    if ($in === false) {
        refuse(503, 'Service unavailable: the posted list of files could not be opened');
    }
    $expansionLimit = LIST_PIECE_BYTES + MAX_EXPANSION * strlen($field);
    $list = '';
    $separators = 0;
    for (;;) {
        $piece = @fread($in, LIST_PIECE_BYTES);
        if ($piece === false) {
            refuse(400, 'Bad request: the posted list of files is not bzip2 data');
        }
        if ($piece === '') {
            break;
        }
        $list .= $piece;
        if (strlen($list) > MAX_LIST_BYTES) {
            refuse(413, 'Request too large: the list of files exceeds ' . MAX_LIST_BYTES . ' bytes');
        }
        if (strlen($list) > $expansionLimit) {
            refuse(413, 'Request too large: the list of files decompresses to more than ' . MAX_EXPANSION .
                ' times its posted size');
        }
        $separators += substr_count($piece, '*');
        if ($separators >= MAX_NAMES) {
            refuse(413, 'Request too large: more than ' . MAX_NAMES . ' names');
        }
    }
    // A stream cut short reads like an end of data; only a whole one is a list.
    if (bzerrno($in) !== 0) {
        refuse(400, 'Bad request: the posted list of files is not bzip2 data');
    }
    fclose($in);
    fclose($packed);
    return $list;
}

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
        $chunk = fread($in, PIECE_BYTES);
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

$bodyLimit = MAX_BODY_BYTES;
$phpLimit = ini_bytes((string) ini_get('post_max_size'));
if ($phpLimit > 0 && $phpLimit < $bodyLimit) {
    $bodyLimit = $phpLimit;
}
if ((int) ($_SERVER['CONTENT_LENGTH'] ?? 0) > $bodyLimit) {
    refuse(413, 'Request too large: the posted body exceeds ' . $bodyLimit . ' bytes');
}
$posted = $_POST['files'] ?? null;
unset($_POST);
if (!is_string($posted) || $posted === '') {
    refuse(400, 'Bad request: the posted list of files could not be read');
}
if (strlen($posted) > MAX_FIELD_BYTES) {
    refuse(413, 'Request too large: the posted list of files exceeds ' . MAX_FIELD_BYTES . ' bytes');
}
$list = read_list($posted);
unset($posted);

// Every name once ("\" and "/" are one separator here), and the files up to
// the first missing one within MAX_REPLY_BYTES, before a byte is sent.
$root = realpath(__DIR__);
$seen = [];
$paths = [];
$names = [];
$missing = null;
$replyBytes = 0;
for ($start = 0, $end = strlen($list); $start <= $end; $start = $next + 1) {
    $next = strpos($list, '*', $start);
    if ($next === false) {
        $next = $end;
    }
    $name = substr($list, $start, $next - $start);
    $key = md5(str_replace('\\', '/', $name), true);
    if (isset($seen[$key])) {
        refuse(400, 'Bad request: ' . shown($name, 200) . ' is named more than once');
    }
    $seen[$key] = true;
    if ($missing !== null) {
        continue;
    }
    $path = resolve_name($root, $name);
    if ($path === null) {
        $missing = $name;
        continue;
    }
    $replyBytes += (int) filesize($path);
    if ($replyBytes > MAX_REPLY_BYTES) {
        refuse(413, 'Request too large: the files named exceed ' . MAX_REPLY_BYTES . ' bytes');
    }
    $paths[] = $path;
    $names[] = $name;
}
unset($seen, $list);

// Output leaves in pieces of PIECE_BYTES: small files share a piece
// instead of costing a network write each, and no file is held whole.
header('Content-Type: application/octet-stream');
header('Cache-Control: no-store');
ob_start(null, PIECE_BYTES);
foreach ($paths as $i => $path) {
    if (!send_file($path)) {
        // Gone since it was checked (a publish run replaced it): the launcher
        // takes this like any missing file and asks again.
        $missing = $names[$i];
        break;
    }
    if (connection_aborted()) {
        break;
    }
}
if ($missing !== null) {
    echo 'Missing ' . shown($missing);
}
ob_end_flush();
