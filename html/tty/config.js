// Presets of the terminal page: the console command groups of the side panel, the device settings that
// the settings dialog writes with "config set", and the switch entries (none on this device).
const group = (title, commands) => ({
  title,
  commands: commands.map(([entry, command]) => ({ title: entry, command })),
});

export const config = {
  commandGroups: [
    group('状态查询', [
      ['设备状态', 'device status'],
      ['系统时间', 'date'],
      ['输入输出', 'gpio status'],
      ['电源管理', 'pm status'],
      ['网络状态', 'net status'],
      ['蜂窝网络', 'modem status'],
      ['连接状态', 'modem connections'],
      ['定位状态', 'location status'],
      ['北向连接', 'remote status'],
      ['数据采集', 'input status'],
      ['设备影子', 'shadow status'],
      ['配置参数', 'config list'],
      ['文件列表', 'fs ll'],
    ]),
    group('Zolk 命令', [
      ['应用状态', 'zolk status'],
      ['启动应用', 'zolk start'],
      ['停止应用', 'zolk stop'],
      ['查询位置', 'location get'],
      ['上报设备信息', 'device publish info'],
      ['上报位置信息', 'device publish lbs'],
      ['上报属性信息', 'device publish properties'],
    ]),
    group('网络调试', [
      ['网络测试', 'ping www.baidu.com'],
      ['启用调试', 'modem debug on'],
      ['关闭调试', 'modem debug off'],
      ['连接状态', 'modem send AT+QISTATE?'],
    ]),
    group('BMS模拟器', [
      ['模拟器状态', 'bms status'],
      ['启动模拟器', 'bms start'],
      ['关闭模拟器', 'bms stop'],
    ]),
    group('固件升级', [
      ['升级状态', 'ota status'],
      ['检查更新', 'ota check'],
      ['更新固件', 'ota update'],
      ['清除缓存', 'ota clear'],
    ]),
    group('系统命令', [
      ['处理器状态', 'device cpu'],
      ['内存信息', 'free'],
      ['线程列表', 'ps'],
      ['设备列表', 'list device'],
      ['互斥量列表', 'list mutex'],
    ]),
  ],

  settings: {
    device: {
      hardware_version: { title: '硬件版本', value: '' },
      serial_number: { title: '设备序列号', value: '' },
    },
    remote: {
      enabled: { title: '是否启用北向连接', value: '1' },
      host: { title: '北向服务器地址', value: '@ZOLK_SERVER_HOST@' },
      port: { title: '北向服务器端口', value: '1883' },
      cid: { title: '客户端ID', value: '' },
      did: { title: 'DID', value: '' },
      username: { title: '用户名', value: '' },
      password: { title: '密码', value: '' },
    },
  },

  switchs: [],
};
