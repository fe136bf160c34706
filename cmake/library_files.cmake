# Library files of the served tree: destination under html/libs/ and source under node_modules/.
set(ZOLK_LIBRARY_FILES
  "bootstrap-icons.css|bootstrap-icons/font/bootstrap-icons.css"
  "bootstrap-icons.json|bootstrap-icons/font/bootstrap-icons.json"
  "bootstrap-icons.min.css|bootstrap-icons/font/bootstrap-icons.min.css"
  "bootstrap-icons.scss|bootstrap-icons/font/bootstrap-icons.scss"
  "bootstrap.bundle.min.js|bootstrap/dist/js/bootstrap.bundle.min.js"
  "bootstrap.min.css|bootstrap/dist/css/bootstrap.min.css"
  "fonts/bootstrap-icons.woff|bootstrap-icons/font/fonts/bootstrap-icons.woff"
  "fonts/bootstrap-icons.woff2|bootstrap-icons/font/fonts/bootstrap-icons.woff2"
  "mqtt.min.js|mqtt/dist/mqtt.min.js"
  "vue.esm-browser.js|vue/dist/vue.esm-browser.js"
  "xterm.css|xterm/css/xterm.css"
  "xterm.d.ts|xterm/typings/xterm.d.ts"
  "xterm.js|xterm/lib/xterm.js"
)
