// The page's service worker: keeps the page, the program and the examples, so that the page
// works offline once loaded. Each request goes to the network first (a new build is seen at
// once) and is answered from the copy kept when the network fails.
importScripts("examples.js");
const keep = "mav";
const files = ["./", "index.html", "style.css", "page.js", "worker.js", "examples.js",
  "mav-stereogram/index.js", "mav-stereogram/mav.js", "mav-stereogram/mav.wasm",
  "manifest.webmanifest", "icon.svg",
  ...[...self.mavExamples.depths, ...self.mavExamples.patterns].map((e) => "examples/" + e.file)];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(keep).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});
self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));
self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== location.origin) return;
  event.respondWith(
    fetch(request).then((response) => {
      if (response.ok) {
        const copy = response.clone();
        event.waitUntil(caches.open(keep).then((cache) => cache.put(request, copy)));
      }
      return response;
    }).catch(async () => (await caches.match(request, { ignoreSearch: true })) || Response.error()),
  );
});
