// The paths of the page's hash routes, in the order the route table declares them, and the
// addresses of the routes that carry a parameter.

export const routes = {
  root: '/',
  login: '/login',
  home: '/home',
  session: '/session/:roomId',
  controlled: '/controlled/:roomId',
  chat: '/chat/:roomId',
  settings: '/settings',
  device: '/device/:deviceId',
  notifications: '/notifications',
  receivedFiles: '/received-files',
  profile: '/profile',
  cloud: '/cloud',
  assist: '/assist',
  billing: '/billing',
  orders: '/orders',
  messages: '/messages',
  realName: '/realname',
  about: '/about',
  scan: '/scan',
  agentKeys: '/ai-coding',
  recentChats: '/recent-chats',
  membership: '/membership-benefits',
  unknown: '*',
} as const;

type ParamRoute = typeof routes.session | typeof routes.controlled | typeof routes.chat | typeof routes.device;

/** The address of a route with one parameter, the value URI-encoded. */
export const routeTo = (route: ParamRoute, value: string): string =>
  route.slice(0, route.lastIndexOf(':')) + encodeURIComponent(value);

export const sessionRoute = (roomId: string) => routeTo(routes.session, roomId);
export const controlledRoute = (roomId: string) => routeTo(routes.controlled, roomId);
export const chatRoute = (roomId: string) => routeTo(routes.chat, roomId);
export const deviceRoute = (deviceId: string) => routeTo(routes.device, deviceId);
