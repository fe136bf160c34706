// Settings defaults of the device manager page, keyed by setting, in form order.
export const config = {
  // Connection settings of the broker; only non-empty values replace the device link's own.
  clientValues: {
    name: { title: '会话名称', value: '' },
    host: { title: '北向服务器地址', value: '@ZOLK_SERVER_HOST@' },
    port: { title: '北向服务器端口', value: '1883' },
    username: { title: '用户名', value: '' },
    password: { title: '密码', value: '' },
    clientId: { title: '客户端ID', value: '' },
  },
  // Device configuration keys as the configuration dialog edits them.
  values: {
    'remote.publish_interval': { title: '属性上报间隔(3~120s)', value: '' },
    'zolk.wakeup_interval': { title: '休眠唤醒间隔(0~2880s)', value: '' },
    'zolk.charge_limit': { title: '充电限制上限(0~100%)', value: '' },
    'zolk.charge_enabled': { title: '充电限制状态(1:限制; 2:不限制)', value: '' },
    'device.name': { title: '设备名称', value: '' },
  },
};
