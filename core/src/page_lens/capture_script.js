(function () {
  "use strict";
  if (window.__pageLensHook) return;
  window.__pageLensHook = true;
  var BASE = "/__page_lens__/";
  var MARK = "data-page-lens";
  var STYLE_PROPS = ["display", "position", "top", "right", "bottom", "left", "width", "height", "margin",
    "padding", "border", "color", "background-color", "font-size", "font-weight", "line-height", "text-align",
    "opacity", "overflow", "z-index", "visibility", "flex-direction", "justify-content", "align-items", "gap",
    "box-sizing", "border-radius", "cursor", "transform"];
  var NO_KIDS = { script: 1, style: 1, svg: 1, noscript: 1, link: 1, meta: 1 };
  var NOT_ADDED = { script: 1, style: 1, link: 1, meta: 1, noscript: 1 };
  var quiet = true;
  var started = Date.now();
  var origConsole = {};

  function cut(s, n) { s = String(s == null ? "" : s); return s.length > n ? s.slice(0, n) : s; }
  function squash(s) { return String(s || "").replace(/\s+/g, " ").trim(); }

  function post(path, obj) {
    var body;
    try { body = JSON.stringify(obj); } catch (e) { return; }
    try {
      var x = new XMLHttpRequest();
      x.open("POST", BASE + path, true);
      x.setRequestHeader("Content-Type", "application/json");
      x.onerror = function () { failed(path); };
      x.send(body);
    } catch (e) { failed(path); }
  }
  function failed(path) {
    if (quiet || path === "console") return;
    try {
      var x = new XMLHttpRequest();
      x.open("POST", BASE + "console", true);
      x.send(JSON.stringify({ level: "error", msg: "hook post failed", href: location.href, t: Date.now(), hook: true }));
    } catch (e) {}
  }

  function marked(el) { return el && el.hasAttribute && el.hasAttribute(MARK); }
  function attrs(el) {
    var out = [];
    if (!el.attributes) return out;
    for (var i = 0; i < el.attributes.length && out.length < 12; i++) {
      var a = el.attributes[i];
      if (/^on/i.test(a.name)) continue;
      out.push({ n: a.name, v: cut(a.value, 80) });
    }
    return out;
  }
  function ownText(el) {
    var parts = [];
    for (var c = el.firstChild; c; c = c.nextSibling) if (c.nodeType === 3) parts.push(c.nodeValue);
    return cut(squash(parts.join(" ")), 80);
  }
  function selector(el) {
    var steps = [];
    for (var cur = el; cur && cur.nodeType === 1; cur = cur.parentElement) {
      if (cur.id && /^[A-Za-z][\w-]*$/.test(cur.id)) { steps.unshift("#" + cur.id); break; }
      var tag = cur.tagName.toLowerCase(), n = 1;
      for (var s = cur.previousElementSibling; s; s = s.previousElementSibling) if (s.tagName === cur.tagName) n++;
      steps.unshift(tag + ":nth-of-type(" + n + ")");
    }
    return steps.join(">");
  }
  function styles(el) {
    var out = [];
    try {
      var cs = getComputedStyle(el);
      for (var i = 0; i < STYLE_PROPS.length; i++) {
        var v = String(cs.getPropertyValue(STYLE_PROPS[i]) || "").trim();
        if (v) out.push({ n: STYLE_PROPS[i], v: cut(v, 80) });
      }
    } catch (e) {}
    return out;
  }

  // Element tree: at most 1200 elements, 16 levels below the root.
  function snapshot() {
    var root = document.documentElement;
    if (!root || !document.body) return null;
    var budget = { n: 1200 };
    function walk(el, depth) {
      budget.n--;
      var tag = el.tagName.toLowerCase();
      var node = { tag: tag, a: attrs(el), t: ownText(el), k: [], s: selector(el) };
      if (depth < 16 && !NO_KIDS[tag]) {
        var limit = tag === "head" ? 16 : 80;
        for (var c = el.firstElementChild; c && node.k.length < limit && budget.n > 0; c = c.nextElementSibling) {
          if (marked(c)) continue;
          node.k.push(walk(c, depth + 1));
        }
      }
      return node;
    }
    var tree = walk(root, 0);
    var hasBody = false;
    for (var i = 0; i < tree.k.length; i++) if (tree.k[i].tag === "body") hasBody = true;
    if (!hasBody && budget.n > 0) tree.k.push(walk(document.body, 1));
    return tree;
  }
  function sendElements() {
    var tree = snapshot();
    if (!tree) return;
    post("elements", { origin: location.origin, href: location.href, tree: tree, t: Date.now() });
  }

  function pairsOf(store) {
    var out = [];
    try { for (var i = 0; i < store.length; i++) { var k = store.key(i); out.push({ k: k, v: String(store.getItem(k)) }); } } catch (e) {}
    return out;
  }
  function sendStorage() {
    var cookies = "";
    try { cookies = document.cookie || ""; } catch (e) {}
    post("storage", { origin: location.origin, href: location.href, cookies: cookies,
      local: pairsOf(window.localStorage), session: pairsOf(window.sessionStorage), t: Date.now() });
  }
  try {
    var SP = Storage.prototype;
    ["setItem", "removeItem", "clear"].forEach(function (name) {
      var orig = SP[name];
      SP[name] = function () { var r = orig.apply(this, arguments); setTimeout(sendStorage, 0); return r; };
    });
  } catch (e) {}
  window.addEventListener("storage", sendStorage);

  // Console.
  function show(v) {
    if (typeof v === "string") return v;
    try { var j = JSON.stringify(v); return j === undefined ? String(v) : j; } catch (e) { return String(v); }
  }
  function sendConsole(level, msg) {
    if (msg.indexOf("ResizeObserver loop") >= 0) return;
    post("console", { level: level, msg: msg, href: location.href, t: Date.now() });
  }
  ["log", "info", "warn", "error", "debug"].forEach(function (level) {
    var orig = console[level];
    origConsole[level] = orig;
    console[level] = function () {
      try { sendConsole(level, Array.prototype.map.call(arguments, show).join(" ")); } catch (e) {}
      return orig && orig.apply(console, arguments);
    };
  });
  window.addEventListener("error", function (e) {
    sendConsole("error", (e.message || "Error") + " @" + (e.filename || "") + ":" + (e.lineno || 0));
  });
  window.addEventListener("unhandledrejection", function (e) {
    var r = e.reason;
    sendConsole("error", "Unhandled: " + (r && r.stack ? r.stack : show(r)));
  });

  // Elements inserted by scripts, once armed.
  var armed = false, nextId = 1, burst = null;
  var watched = typeof WeakMap === "function" ? new WeakMap() : null;
  function summary(el) {
    var id = nextId++;
    if (watched) watched.set(el, id);
    return { tag: el.tagName.toLowerCase(), a: attrs(el), t: cut(squash(el.textContent), 80), s: selector(el),
      h: cut(el.outerHTML, 4000), i: id, c: styles(el) };
  }
  function goneIds(node, out) {
    if (!watched || node.nodeType !== 1) return;
    var id = watched.get(node);
    if (id) out.push(id);
    for (var c = node.firstElementChild; c && out.length < 80; c = c.nextElementSibling) goneIds(c, out);
  }
  function onMutations(list) {
    clearTimeout(burst);
    burst = setTimeout(sendElements, 700);
    if (!armed) return;
    var added = [], gone = [];
    for (var i = 0; i < list.length; i++) {
      var m = list[i];
      for (var j = 0; j < m.addedNodes.length && added.length < 12; j++) {
        var n = m.addedNodes[j];
        if (n.nodeType !== 1 || marked(n) || NOT_ADDED[n.tagName.toLowerCase()]) continue;
        if (!n.isConnected) continue;
        added.push(summary(n));
      }
      for (var k = 0; k < m.removedNodes.length && gone.length < 80; k++) goneIds(m.removedNodes[k], gone);
    }
    if (added.length) post("dynamic", { href: location.href, added: added, gone: [], t: Date.now() });
    if (gone.length) post("dynamic", { href: location.href, added: [], gone: gone.slice(0, 80), t: Date.now() });
  }
  function observe() {
    try { new MutationObserver(onMutations).observe(document.documentElement, { childList: true, subtree: true }); } catch (e) {}
  }

  // Highlight and pick.
  var outline = null, picking = false, lastSel = "";
  function mark(sel) {
    if (sel === lastSel) return;
    lastSel = sel;
    if (outline) { outline.remove(); outline = null; }
    if (!sel) return;
    var el = null;
    try { el = document.querySelector(sel); } catch (e) {}
    if (!el) return;
    var r = el.getBoundingClientRect();
    outline = document.createElement("div");
    outline.setAttribute(MARK, "");
    outline.style.cssText = "position:fixed;pointer-events:none;z-index:2147483647;border:2px solid #e0af68;" +
      "background:rgba(224,175,104,.15);left:" + r.left + "px;top:" + r.top + "px;width:" + r.width + "px;height:" + r.height + "px";
    document.documentElement.appendChild(outline);
    try { el.scrollIntoView({ block: "nearest" }); } catch (e) {}
  }
  function onPick(e) {
    if (!picking) return;
    var el = e.target;
    if (!el || el.nodeType !== 1 || marked(el)) return;
    e.preventDefault();
    e.stopPropagation();
    post("highlight", { pick: selector(el), tag: el.tagName.toLowerCase(), a: attrs(el), x: ownText(el),
      h: cut(el.outerHTML, 8000), c: styles(el) });
  }
  function onKey(e) {
    if (picking && e.key === "Escape") { picking = false; post("highlight", { off: true, t: Date.now() }); }
  }
  document.addEventListener("click", onPick, true);
  document.addEventListener("keydown", onKey, true);
  function poll() {
    try {
      var x = new XMLHttpRequest();
      x.open("GET", BASE + "highlight", true);
      x.onload = function () {
        try {
          var a = JSON.parse(x.responseText);
          quiet = !!a.quiet;
          picking = !!a.pick;
          mark(a.sel || "");
        } catch (e) {}
      };
      x.send();
    } catch (e) {}
  }
  setInterval(poll, 600);

  function start() {
    sendElements();
    sendStorage();
    observe();
    setTimeout(sendElements, 800);
    setTimeout(sendElements, 2500);
    setTimeout(function () { armed = true; }, 5000);
    poll();
  }
  if (document.body) start();
  else document.addEventListener("DOMContentLoaded", start);
  document.addEventListener("DOMContentLoaded", sendElements);
  window.addEventListener("load", function () {
    setTimeout(function () { armed = true; sendElements(); }, 200);
  });
})();
