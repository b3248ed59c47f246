"""Checks after postings and paging at once: what the store holds against
what was sent, and each page read alongside against the final order."""

import bisect
import re

ERROR_MARK = "<TITLE>内部エラー</TITLE>"


def is_whole_board_page(reply):
    """True when the reply is one whole board page and nothing else."""
    if reply.status != 200:
        return False
    text = reply.body.decode("cp932", errors="replace")
    return (text.startswith("<HTML><HEAD><TITLE>") and text.endswith("</BODY></HTML>\r\n")
            and ERROR_MARK not in text and text.count("</BODY></HTML>") == 1)


def describe(reply):
    """The status of a reply that is not a whole board page, with
    what it holds: the error page's message, or that the page was cut off."""
    text = reply.body.decode("cp932", errors="replace")
    message = re.search(r"<PRE>(.*)</PRE>", text)
    if ERROR_MARK in text and message:
        return "%d with the error page: %s" % (reply.status, message.group(1))
    if reply.status != 200:
        return "%d: %r" % (reply.status, reply.body[:200])
    return "200 cut off after %d bytes" % len(reply.body)


def marker_of(text):
    """The marker a load's posting text begins with (up to the
    first blank): "POSTER-sSEQUENCE"."""
    return text.split(" ", 1)[0]


def check_postings(test, rows, sent, postings_each, must_store=None):
    """Asserts on `test` that the store's `rows` ((id, text) in id
    order) hold each marker of `sent` at most once and nothing else, every
    marker of `must_store` (all of `sent` when None), and each poster's
    postings in rising ids. Gives the stored ids in order."""
    ids = [int(row[0]) for row in rows]
    markers = [marker_of(row[1]) for row in rows]
    test.assertEqual(len(set(markers)), len(markers), "a posting stored twice")
    test.assertEqual(set(markers) - set(sent), set(), "stored but never sent")
    must_store = sent if must_store is None else must_store
    test.assertEqual(set(must_store) - set(markers), set(), "postings whose page came back, not stored")
    if must_store is sent:
        test.assertEqual(len(rows), len(sent))
    id_of = dict(zip(markers, ids))
    posters = sorted({marker.rsplit("-s", 1)[0] for marker in sent})
    for poster in posters:
        stored = [id_of[m] for m in ("%s-s%02d" % (poster, s) for s in range(postings_each)) if m in id_of]
        test.assertEqual(stored, sorted(stored), "poster %s's postings out of order" % poster)
    return ids


def check_pages(test, pages, ids):
    """Asserts that each page of `pages` ((reached by the older
    button, BoardPage)) is a run of the final id order `ids` (postings only
    add at the end), its older-page value the id just before that run, its
    newer-page value where paging puts it. Gives the number of pages with
    messages checked and how many of them were older pages."""
    checked = older_pages = 0
    for reached_by_button, page in pages:
        if not page.ids:
            continue  # the board was still empty
        checked += 1
        older_pages += reached_by_button
        first = bisect.bisect_left(ids, page.ids[0])
        test.assertLessEqual(len(page.ids), 10)
        test.assertEqual(page.ids, [ids[first - k] for k in range(len(page.ids))], "page not a run")
        last = first - len(page.ids) + 1
        if last == 0:
            test.assertIsNone(page.older)
        else:
            test.assertEqual(len(page.ids), 10)
            test.assertEqual(page.older, ids[last - 1])
        newer = bisect.bisect_left(ids, page.newer)
        test.assertLess(newer, len(ids))
        test.assertEqual(ids[newer], page.newer)
        test.assertGreaterEqual(newer, first)
        test.assertLessEqual(newer, first + 10 if first >= 10 else 19)
    return checked, older_pages


def check_snapshot_pages(test, pages, ids, came_back):
    """Asserts that each page of `pages` ((reached by the older
    button, BoardPage, when its request was sent)) shows one snapshot of a
    store that hands out ids when a posting begins (PostgreSQL), so that a
    posting may commit after one with a higher id: its ids descend and are
    all stored (`ids`, the final order), 10 of them when there is an older
    page whose value is stored and below them; and every stored id the page
    passes over (between its ids, between them and its older-page value, or
    above them on a newest page) belongs to a posting whose page had not
    come back when the page was asked for (`came_back`: id -> that time).
    Gives the number of pages with messages checked."""
    stored = set(ids)
    checked = 0
    for reached_by_button, page, asked_at in pages:
        if not page.ids:
            continue
        checked += 1
        test.assertEqual(page.ids, sorted(page.ids, reverse=True), "ids out of order")
        test.assertEqual(set(page.ids) - stored, set(), "a page showed what is not stored")
        low = ids[0]  # the oldest page passes over nothing below it
        if page.older is not None:
            test.assertEqual(len(page.ids), 10)
            test.assertIn(page.older, stored)
            test.assertLess(page.older, page.ids[-1])
            low = page.older + 1
        high = page.ids[0] if reached_by_button else ids[-1]
        passed_over = [i for i in ids[bisect.bisect_left(ids, low):bisect.bisect_right(ids, high)]
                       if i not in page.ids]
        for i in passed_over:
            test.assertFalse(i in came_back and came_back[i] < asked_at,
                             "page %s passed over %d, committed before it was asked for" % (page.ids, i))
    return checked


# The statuses the error page is sent with.
FAILURE_STATUSES = (400, 403, 404, 409, 413, 422, 429, 500, 503)


def is_whole_error_page(reply):
    """True when the reply is the board's internal-error page alone and
    whole, with one of the failure statuses."""
    text = reply.body.decode("cp932", errors="replace")
    return (reply.status in FAILURE_STATUSES and text.startswith("<HTML><HEAD>" + ERROR_MARK)
            and text.endswith("</BODY></HTML>\r\n") and text.count("</BODY></HTML>") == 1)


def error_message(reply):
    """The message of an error page, as the page shows it."""
    found = re.search(r"<PRE>(.*)</PRE>", reply.body.decode("cp932", errors="replace"))
    return found.group(1) if found else ""
