"""Board hosts on one PostgreSQL: web servers, each on a loopback address of
its own as if on a machine of its own, whose configuration hands the board
CHAT_DATABASE_URL (and PGPASSFILE) for a database behind pgbouncer.

- lighttpd with mod_cgi on 127.0.0.2: mod_setenv's setenv.add-environment
  gives the variables to chat.cgi, which hands PostgreSQL requests to
  chat-postgres.cgi beside it;
- nginx on 127.0.0.3 with two chat.fcgi processes started by spawn-fcgi
  with the variables in their environment (env), each keeping its
  connection between requests."""

import os

from web_servers import LIGHTTPD_CHAT_BLOCK, Lighttpd, NginxFastcgi

# The lighttpd lines that pass the database to the board, as
# docs/SCALING.md gives them; the tests fill in their own URI and file.
LIGHTTPD_DATABASE_BLOCK = r"""
$HTTP["url"] =~ "^/chat/" {
  setenv.add-environment = (
    "CHAT_DATABASE_URL" => "{url}",
    "PGPASSFILE" => "{password_file}"
  )
}
"""


class OnSharedDatabase:
    """For hosts whose board keeps its messages in `database` (a
    PooledPostgres, set before the host starts): no chat.db, and the store's
    rows read from PostgreSQL."""

    database = None
    store_path = None

    def fresh_store(self):
        self.database.fresh_table()

    def store_rows(self, sql):
        return [tuple(row) for row in self.database.superuser_sql(sql)]

    def log_text(self):
        return super().log_text() + "\n" + self.database.log_text()


class LighttpdOnPostgres(OnSharedDatabase, Lighttpd):
    """lighttpd + chat.cgi (and chat-postgres.cgi), one process per request,
    on 127.0.0.2."""

    name = "lighttpd-postgres"
    address = "127.0.0.2"
    companions = ("chat-postgres.cgi",)

    def chat_block(self):
        environment = self.database.client_environment(wait_seconds=self.database.wait_seconds)
        return LIGHTTPD_CHAT_BLOCK + LIGHTTPD_DATABASE_BLOCK.replace("{url}", environment["CHAT_DATABASE_URL"]).replace(
            "{password_file}", environment["PGPASSFILE"])


class NginxOnPostgres(OnSharedDatabase, NginxFastcgi):
    """nginx + two chat.fcgi processes (spawn-fcgi), on 127.0.0.3."""

    name = "nginx-postgres"
    address = "127.0.0.3"

    def backend_command(self):
        environment = self.database.client_environment(wait_seconds=self.database.wait_seconds)
        return ["/usr/bin/env"] + ["%s=%s" % item for item in sorted(environment.items())] + [
            os.path.join(self.chat_dir, "chat.fcgi")]


HOSTS = (LighttpdOnPostgres, NginxOnPostgres)
