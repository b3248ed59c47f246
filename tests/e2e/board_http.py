"""Talking to the board over HTTP as a browser does: forms encoded the way
Chromium encodes them for a Shift_JIS page, and board pages read back into
messages and paging values."""

import http.client
import itertools
import re
from dataclasses import dataclass

PAGE_ENCODING = "cp932"
# Bytes a browser leaves plain in a url-encoded form; everything else is
# %-escaped, a space becomes "+".
_PLAIN = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._")


def browser_form_text(value):
    """`value` as a browser on a Shift_JIS page sends one form field:
    Shift_JIS bytes, each %-escaped unless it is a letter, digit or one of
    "*-._" (so trail bytes that are letters stay plain: 山 gives %8ER), a
    space as "+", and a character outside code page 932 first turned into a
    numeric character reference (〜 gives &#12316;, escaped as %26%2312316%3B)."""
    out = []
    for char in value:
        try:
            data = char.encode(PAGE_ENCODING)
            # Python's codec also takes a few look-alikes one way (〜 as the
            # bytes of ～); a browser sends only what reads back as typed.
            if data.decode(PAGE_ENCODING) != char:
                raise UnicodeEncodeError(PAGE_ENCODING, char, 0, 1, "one-way mapping")
        except UnicodeEncodeError:
            data = ("&#%d;" % ord(char)).encode("ascii")
        for byte in data:
            if byte == 0x20:
                out.append("+")
            elif byte in _PLAIN:
                out.append(chr(byte))
            else:
                out.append("%%%02X" % byte)
    return "".join(out)


def browser_form_body(fields):
    """The application/x-www-form-urlencoded body of `fields`
    (name/value pairs, in order), encoded as browser_form_text does."""
    return "&".join(browser_form_text(n) + "=" + browser_form_text(v) for n, v in fields)


@dataclass
class Response:
    status: int
    headers: dict  # lower-case names
    body: bytes

    @property
    def text(self):
        """The body read as the board's Shift_JIS."""
        return self.body.decode(PAGE_ENCODING)


def request(port, method, path, body=None, content_type=None, host="127.0.0.1", source=None, headers=None):
    """Sends one HTTP/1.1 request to `host`:`port` with `path`
    exactly as given (no normalisation) and returns the whole response;
    from the loopback address `source` when given (a visitor of its own),
    with `headers` added."""
    connection = http.client.HTTPConnection(host, port, timeout=30,
                                            source_address=(source, 0) if source else None)
    try:
        headers = dict(headers or {}, Connection="close")
        if content_type is not None:
            headers["Content-Type"] = content_type
        data = body.encode("ascii") if isinstance(body, str) else body
        connection.request(method, path, body=data, headers=headers)
        reply = connection.getresponse()
        return Response(reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read())
    finally:
        connection.close()


_visitors = itertools.count()


def new_visitor():
    """A loopback address no form posting of this process has come from
    yet (127.100.1.1, 127.100.1.2, ...; Linux answers the whole of
    127.0.0.0/8 on its loopback device): each posting of the suites comes from
    a visitor of its own, as on a board with many visitors, so that the
    posting rules' interval per address can stay at its default. Tests of the
    rules themselves name their addresses below 127.100."""
    number = next(_visitors) % (250 * 250)
    return "127.100.%d.%d" % (number // 250 + 1, number % 250 + 1)


def post_form(port, path, fields, host="127.0.0.1", source=None, headers=None):
    """Posts `fields` to `path` on `host`:`port` as the browser's
    url-encoded form, from `source` (see request), by default from a new
    visitor's address (new_visitor), with `headers`."""
    return request(port, "POST", path, browser_form_body(fields), "application/x-www-form-urlencoded", host,
                   source or new_visitor(), headers)


@dataclass
class Message:
    id: int
    address: str
    name: str
    time: str
    text: str  # the text line as written into the page


_MESSAGE = re.compile(
    "<HR><SMALL>NO\\.(\\d{4,})\u3000\u3000<A HREF=mailto:(.*?)>(.*?)</A>\u3000\u3000(.*?)<P><P></SMALL>\r\n"
    "(.*?)\r\n", re.S)
_OLDER = re.compile(r"(\d+)<input type=hidden name=previous value=(\d+)>")
_NEWER = re.compile(r"(\d+)<input type=hidden name=next value=(\d+)>")


@dataclass
class BoardPage:
    messages: list
    older: object  # the "previous" value, or None when there is no older page
    newer: object  # the "next" value, or None when there is no navigation form

    @property
    def ids(self):
        return [m.id for m in self.messages]


def read_board(text):
    """The messages and paging values of a board page's text. The
    number shown before each hidden field must equal its value."""
    older = _OLDER.findall(text)
    newer = _NEWER.findall(text)
    for shown, value in older + newer:
        if shown != value:
            raise AssertionError("paging number %s shown for value %s" % (shown, value))
    if len(older) > 1 or len(newer) > 1:
        raise AssertionError("more than one paging field of a kind")
    return BoardPage(
        [Message(int(i), a, n, t, x) for i, a, n, t, x in _MESSAGE.findall(text)],
        int(older[0][1]) if older else None,
        int(newer[0][1]) if newer else None)
