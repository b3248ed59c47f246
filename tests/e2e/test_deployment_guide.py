"""docs/DEPLOYMENT.md gives every server configuration exactly as the
end-to-end tests run it (with /srv/chat and /run/quarlix-chat standing for
the tests' own directories)."""

import os
import unittest

import balancer
import board_hosts
import database_servers
import web_servers

GUIDE = os.path.join(web_servers.REPO_ROOT, "docs", "DEPLOYMENT.md")
SCALING_GUIDE = os.path.join(web_servers.REPO_ROOT, "docs", "SCALING.md")

BLOCKS = {
    "lighttpd (mod_cgi)": web_servers.LIGHTTPD_CHAT_BLOCK,
    "lighttpd's log of CGI standard error": web_servers.LIGHTTPD_BREAKAGE_LOG_BLOCK,
    "lighttpd security headers": web_servers.LIGHTTPD_SECURITY_BLOCK,
    "Apache (mod_cgi, mod_cgid)": web_servers.APACHE_CHAT_BLOCK.format(chat_dir="/srv/chat", max_request_bytes=65536),
    "Apache security headers": web_servers.APACHE_SECURITY_BLOCK.format(chat_dir="/srv/chat"),
    "nginx + fcgiwrap": web_servers.NGINX_FCGIWRAP_BLOCK,
    "nginx + chat.fcgi": web_servers.NGINX_FASTCGI_BLOCK,
    "lighttpd + mod_fastcgi": web_servers.LIGHTTPD_FASTCGI_BLOCK,
    "Apache + mod_proxy_fcgi": web_servers.APACHE_PROXY_FCGI_BLOCK,
    "nginx limits (http)": web_servers.NGINX_LIMITS_HTTP_BLOCK,
    "nginx limits (location)": web_servers.NGINX_LIMITS_LOCATION_LINES,
    "lighttpd limits": web_servers.LIGHTTPD_LIMITS_BLOCK,
    "nginx real_ip": web_servers.NGINX_REAL_IP_BLOCK,
    "lighttpd mod_extforward": web_servers.LIGHTTPD_REAL_IP_BLOCK,
    "Apache mod_remoteip": web_servers.APACHE_REAL_IP_BLOCK,
}


# docs/SCALING.md's blocks, with its example paths.
SCALING_BLOCKS = {
    "pgbouncer": database_servers.pgbouncer_config(
        "/var/run/postgresql", 5432, 6432, "/var/run/postgresql", "/etc/pgbouncer/userlist.txt",
        "/var/log/postgresql/pgbouncer.log", "/var/run/postgresql/pgbouncer.pid"),
    "lighttpd host": board_hosts.LIGHTTPD_DATABASE_BLOCK,
    "nginx host": board_hosts.FASTCGI_DATABASE_COMMAND,
    "nginx host's path behind the balancer": board_hosts.NGINX_BALANCED_BLOCK,
    "HAProxy": balancer.HAPROXY_CONFIG,
}


class DeploymentGuide(unittest.TestCase):
    def test_every_tested_block_stands_in_the_guide_as_it_is(self):
        for path, blocks in ((GUIDE, BLOCKS), (SCALING_GUIDE, SCALING_BLOCKS)):
            with open(path, encoding="utf-8") as guide:
                text = guide.read()
            for name, block in blocks.items():
                with self.subTest(guide=os.path.basename(path), server=name):
                    self.assertIn(block.strip("\n"), text)


    def test_the_serve_script_writes_the_guides_limits(self):
        with open(os.path.join(web_servers.REPO_ROOT, "scripts", "serve.sh"), encoding="utf-8") as script:
            text = script.read()
        for block in (web_servers.NGINX_LIMITS_HTTP_BLOCK, web_servers.NGINX_LIMITS_LOCATION_LINES,
                      web_servers.LIGHTTPD_LIMITS_BLOCK):
            with self.subTest(block=block.splitlines()[0]):
                self.assertIn(block, text)


if __name__ == "__main__":
    unittest.main()
