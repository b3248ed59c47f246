"""Board hosts on one PostgreSQL: web servers, each on a loopback address of
its own as if on a machine of its own, whose configuration hands the board
CHAT_DATABASE_URL (and PGPASSFILE) for a database behind pgbouncer.

- lighttpd with mod_cgi on 127.0.0.2: mod_setenv's setenv.add-environment
  gives the variables to chat.cgi, which hands PostgreSQL requests to
  chat-postgres.cgi beside it;
- nginx on 127.0.0.3 with two chat.fcgi processes started by spawn-fcgi
  with the variables in their environment (env), each keeping its
  connection between requests."""

from balancer import Balancer
from web_servers import (EXAMPLE_PROXY, LIGHTTPD_CHAT_BLOCK, LIGHTTPD_REAL_IP_BLOCK, NGINX_FASTCGI_BLOCK,
                         NGINX_REAL_IP_BLOCK, Lighttpd, NginxFastcgi)

# What docs/SCALING.md names, and each host fills in with the tests' own.
EXAMPLE_URL = "postgresql://chat@pooler.example:6432/chat?connect_timeout=2"
EXAMPLE_PASSWORD_FILE = "/etc/chat/pgpass"

# The lighttpd lines that pass the database to the board, as docs/SCALING.md
# gives them.
LIGHTTPD_DATABASE_BLOCK = r"""
$HTTP["url"] =~ "^/chat/" {
  setenv.add-environment = (
    "CHAT_DATABASE_URL" => "postgresql://chat@pooler.example:6432/chat?connect_timeout=2",
    "PGPASSFILE" => "/etc/chat/pgpass"
  )
}
"""

# Behind a balancer every host serves the board at one path, so that any host
# can answer the forms of a page another host made: the nginx host passes
# /chat/chat.cgi to chat.fcgi too, as docs/SCALING.md gives it.
NGINX_BALANCED_BLOCK = """\
location = /chat/chat.cgi {
  include /etc/nginx/fastcgi_params;
  fastcgi_pass unix:/run/quarlix-chat/chat.sock;
}
"""

# The command spawn-fcgi runs for nginx, as docs/SCALING.md gives it: the
# variables in chat.fcgi's environment.
FASTCGI_DATABASE_COMMAND = ("/usr/bin/env CHAT_DATABASE_URL=postgresql://chat@pooler.example:6432/chat?connect_timeout=2 "
                            "PGPASSFILE=/etc/chat/pgpass /srv/chat/chat.fcgi")


# Each host takes the visitor's address from the X-Forwarded-For of the
# balancer's requests.
BALANCER_ADDRESS = Balancer.address


def behind_the_balancer(block):
    """A block of DEPLOYMENT.md's visitor's address lines, trusting the
    balancer."""
    return block.replace(EXAMPLE_PROXY, BALANCER_ADDRESS)


def on_database(text, host):
    """A block or command of docs/SCALING.md with the example
    database, password file and board directory replaced by the host's."""
    environment = host.database.client_environment(wait_seconds=host.database.wait_seconds)
    return (text.replace(EXAMPLE_URL, environment["CHAT_DATABASE_URL"])
            .replace(EXAMPLE_PASSWORD_FILE, environment["PGPASSFILE"]).replace("/srv/chat", host.chat_dir))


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

    def set_rules(self, *assignments):
        self.database.set_rules(*assignments)

    def log_text(self):
        return super().log_text() + "\n" + self.database.log_text()


class LighttpdOnPostgres(OnSharedDatabase, Lighttpd):
    """lighttpd + chat.cgi (and chat-postgres.cgi), one process per request,
    on 127.0.0.2."""

    name = "lighttpd-postgres"
    address = "127.0.0.2"
    companions = ("chat-postgres.cgi",)
    # When set, its CHAT_DATABASE_URL names a database that does not exist:
    # a host whose store is broken.
    broken = False

    def chat_block(self):
        block = on_database(LIGHTTPD_DATABASE_BLOCK, self)
        if self.broken:
            block = block.replace("/chat?", "/no_such_database?")
        return behind_the_balancer(LIGHTTPD_REAL_IP_BLOCK) + LIGHTTPD_CHAT_BLOCK + block


class NginxOnPostgres(OnSharedDatabase, NginxFastcgi):
    """nginx + two chat.fcgi processes (spawn-fcgi), on 127.0.0.3."""

    name = "nginx-postgres"
    address = "127.0.0.3"
    chat_block_text = behind_the_balancer(NGINX_REAL_IP_BLOCK) + NGINX_FASTCGI_BLOCK + NGINX_BALANCED_BLOCK

    def backend_command(self):
        return on_database(FASTCGI_DATABASE_COMMAND, self).split(" ")


HOSTS = (LighttpdOnPostgres, NginxOnPostgres)
