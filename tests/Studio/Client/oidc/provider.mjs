// A real OAuth provider for the sign-in tests: npm's oidc-provider with the device
// grant, refresh tokens and revocation, its endpoints at the paths the program's
// sign-in uses, listening on a loopback port.
//   node provider.mjs <realm> <client id>
// Prints "listening <issuer>" once it takes requests; runs until it is killed.
import http from "node:http";
import Provider from "oidc-provider";

const [realm = "Korvane", clientId = "korvane"] = process.argv.slice(2);
const base = `/realms/${realm}/protocol/openid-connect`;

const server = http.createServer();
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const issuer = `http://127.0.0.1:${server.address().port}`;

const provider = new Provider(issuer, {
  clients: [
    {
      client_id: clientId,
      token_endpoint_auth_method: "none",
      grant_types: ["urn:ietf:params:oauth:grant-type:device_code", "refresh_token"],
      response_types: [],
      redirect_uris: [],
    },
  ],
  features: {
    deviceFlow: { enabled: true },
    revocation: { enabled: true },
    devInteractions: { enabled: true },
  },
  scopes: ["openid", "offline_access", "profile", "email"],
  claims: { email: ["email"], profile: ["preferred_username"] },
  routes: {
    device_authorization: `${base}/auth/device`,
    token: `${base}/token`,
    revocation: `${base}/revoke`,
  },
  // Any login name is an account (the provider's development pages ask for one).
  findAccount: async (_ctx, sub) => ({
    accountId: sub,
    claims: async () => ({ sub, preferred_username: sub, email: `${sub}@example.test` }),
  }),
  ttl: { DeviceCode: 600, AccessToken: 300, RefreshToken: 1800, Grant: 1800, Session: 1800, Interaction: 600 },
});
server.on("request", provider.callback());
process.stdout.write(`listening ${issuer}\n`);
