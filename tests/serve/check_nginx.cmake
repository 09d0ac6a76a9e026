# nginx accepts the board's site (dist/talven-serve.nginx), with a certificate made for the test
# in place of the board's own: `cmake -DSITE=... -DNGINX=... -DOPENSSL=... -DWORK=... -P`.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/logs)
execute_process(
  COMMAND ${OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=board.example.org
    -keyout ${WORK}/key.pem -out ${WORK}/cert.pem
  RESULT_VARIABLE made OUTPUT_QUIET ERROR_VARIABLE why)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "no scratch certificate: ${why}")
endif()
file(READ ${SITE} site)
string(REPLACE "/etc/letsencrypt/live/board.example.org/fullchain.pem" "${WORK}/cert.pem" site "${site}")
string(REPLACE "/etc/letsencrypt/live/board.example.org/privkey.pem" "${WORK}/key.pem" site "${site}")
# nginx -t binds the ports it is given: the copy listens on high ports instead of 80 and 443, so
# that the test runs as any user.
string(RANDOM LENGTH 4 ALPHABET 0123456789 spread)
math(EXPR plain "20000 + ${spread}")
math(EXPR secure "${plain} + 10000")
string(REGEX REPLACE "listen ([^;]*)80;" "listen \\1${plain};" site "${site}")
string(REGEX REPLACE "listen ([^;]*)443 " "listen \\1${secure} " site "${site}")
if(site MATCHES "listen [^;]*(:| )(80|443)[; ]")
  message(FATAL_ERROR "the site's ports were not moved for the test:\n${site}")
endif()
file(WRITE ${WORK}/site.conf "${site}")
file(WRITE ${WORK}/nginx.conf "
pid ${WORK}/nginx.pid;
error_log ${WORK}/logs/error.log;
events {}
http {
  access_log off;
  client_body_temp_path ${WORK}/body;
  proxy_temp_path ${WORK}/proxy;
  fastcgi_temp_path ${WORK}/fastcgi;
  uwsgi_temp_path ${WORK}/uwsgi;
  scgi_temp_path ${WORK}/scgi;
  include ${WORK}/site.conf;
}
")
execute_process(COMMAND ${NGINX} -t -p ${WORK} -c ${WORK}/nginx.conf
  RESULT_VARIABLE tested OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT tested EQUAL 0)
  message(FATAL_ERROR "nginx -t refuses the site:\n${out}${err}")
endif()
message(STATUS "nginx -t accepts the site")
