"""Prints the body of the posting the load benchmarks send, as the board's
form sends it: code page 932, %-escaped, url-encoded."""
from urllib.parse import quote_plus

FIELDS = [("name", "山田太郎"), ("address", "taro@example.jp"),
          ("kakikomi", "負荷試験からの書き込みです。\r\n二行目です。"), ("B1", "発言する")]
print("&".join(k + "=" + quote_plus(v.encode("cp932")) for k, v in FIELDS))
