// Approves a device sign-in through the provider's own pages, as a person in a
// browser would: the code confirmation, the login form and the consent form.
//   node approve.mjs <verification URL with the code> <login name> [abort]
// Exits 0 on the provider's success page, 1 otherwise (or, with "abort", 0 once
// the provider says the sign-in was interrupted after the abort on the confirmation
// page).
const [start, login, mode] = process.argv.slice(2);
const jar = new Map();
const cookieHeader = () => [...jar].map(([k, v]) => `${k}=${v}`).join("; ");

async function go(url, init = {}) {
  for (let hop = 0; hop < 20; ++hop) {
    const res = await fetch(url, { ...init, redirect: "manual", headers: { ...(init.headers ?? {}), cookie: cookieHeader() } });
    for (const c of res.headers.getSetCookie()) {
      const pair = c.split(";")[0];
      const at = pair.indexOf("=");
      jar.set(pair.slice(0, at), pair.slice(at + 1));
    }
    if (res.status >= 300 && res.status < 400) {
      url = new URL(res.headers.get("location"), url).href;
      init = {};
      continue;
    }
    return { url, status: res.status, text: await res.text() };
  }
  throw new Error("too many redirects");
}

const attr = (tag, name) => (tag.match(new RegExp(`${name}="([^"]*)"`)) ?? [])[1];
const unescape = (s) => s.replace(/&#x2F;/g, "/").replace(/&amp;/g, "&").replace(/&quot;/g, '"');

try {
  let page = await go(start);
  for (let step = 0; step < 8; ++step) {
    if (page.text.includes("Sign-in Success")) {
      process.stdout.write("approved\n");
      process.exit(0);
    }
    const form = page.text.match(/<form[^>]*>[\s\S]*?<\/form>/);
    if (!form) throw new Error(`no form on ${page.url} (HTTP ${page.status}): ${page.text.slice(0, 300)}`);
    const open = form[0].match(/<form[^>]*>/)[0];
    const fields = new URLSearchParams();
    for (const input of form[0].match(/<input[^>]*>/g) ?? []) {
      const name = attr(input, "name");
      if (!name) continue;
      if (attr(input, "type") === "hidden") fields.set(name, unescape(attr(input, "value") ?? ""));
    }
    if (/name="login"/.test(form[0])) {
      fields.set("login", login);
      fields.set("password", "any");
    }
    const aborting = mode === "abort" && fields.has("confirm");
    if (aborting) {
      fields.delete("confirm");
      fields.set("abort", "yes");
    }
    const action = new URL(unescape(attr(open, "action")), page.url).href;
    page = await go(action, {
      method: "POST",
      headers: { "content-type": "application/x-www-form-urlencoded" },
      body: fields.toString(),
    });
    if (aborting) {
      if (!page.text.includes("The Sign-in request was interrupted"))
        throw new Error(`no interruption page after the abort: ${page.text.slice(0, 300)}`);
      process.stdout.write("aborted\n");
      process.exit(0);
    }
  }
  throw new Error("the pages did not end in success");
} catch (e) {
  process.stdout.write(`failed: ${String(e && e.stack ? e.stack : e).replace(/\s+/g, " ")}\n`);
  process.exit(1);
}
